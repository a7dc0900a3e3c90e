// What a power cut leaves of the files a run touched (POSIX: the Windows
// twin records nothing and a power cut is refused there).
//
// Each file met in the run is a node holding its durable content: what was
// on disk when the run first touched it, replaced by the live content at
// every flush. Names map to nodes twice over: as the directory is now, and
// as it was when the directory was last flushed (at first sight both are
// what the disk holds). A crash writes the durable content of each node
// back under its name and removes the names that stand for no file.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace drovane::fixture {

class PowerCutRecord {
 public:
  // Host paths, noted before the operation is carried out (Sync and
  // SyncDirectory after).
  void Write(const std::string& name);
  void Create(const std::string& name);
  void Delete(const std::string& name);
  void Rename(const std::string& from, const std::string& to);
  // A hard link: `to` becomes a second name of the file `from` names.
  void Link(const std::string& from, const std::string& to);
  void Sync(const std::string& name);
  void SyncDirectory(const std::string& dir);
  // Puts every touched name back to what a power cut would have left.
  void Restore(bool lose_directory_changes) const;
  // Writes into `dir` what a power cut would leave of every touched name
  // that it would change, and the MANIFEST that lists them.
  void Save(const std::string& dir) const;

 private:
  static constexpr int kNoFile = -1;
  void Keep(const std::string& key);
  void DropKept() const;
  std::string Touch(const std::string& name);

  std::vector<std::string> nodes_;
  std::map<std::string, int> live_;
  std::map<std::string, int> durable_;
  std::map<int, std::string> kept_;  // node -> its hidden link
};

}  // namespace drovane::fixture
