// The base a -BAK pack replaces, kept in DROVANE.BAK with its manifest
// BACKUP.DAT (base/backup_records.h).
//
// The new kept base is built under DROVANE.BKN before the pack's journal,
// so that the journal's roll-forward finds it complete: the files the pack
// replaces by hard links to them (no byte copied), a file it leaves in
// place by a flushed copy (a link would follow the board's later writes),
// every file by a flushed copy where the file system has no hard links.
// After the renames the new one takes the old one's place, a step of the
// journal: DROVANE.BAK moves to DROVANE.BKO, DROVANE.BKN to DROVANE.BAK,
// and once the journal is gone DROVANE.BKO is removed. Whatever moment an
// interruption hits, the next run finishes or undoes the swap with the
// pack: the old kept base or the new one, whole, stands as DROVANE.BAK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"
#include "rebuild/journal.h"
#include "run/pack_run.h"
#include "run/run_context.h"
#include "scan/scan_result.h"

namespace drovane {

// The line a write-in-place pack with -BAK says and logs.
inline constexpr char kInPlaceKeepsNoBase[] = "Write in place: the old base is not kept";

// Whether the message base directory can give its files a second name: a
// link of MSGINFO.BBS under DROVANE.BKN, made and removed. Where it cannot,
// the pack's space test counts a copy of the base for the kept one.
bool BaseFilesLink(const RunContext& run);

// What the kept base is made of, beside the files themselves.
struct KeptBase {
  // The renames of the pack with each file's identity (the journal's): the
  // live file before the pack, and the new copy that replaces it.
  const std::vector<RenamePair>& renames;
  // Every header the pack drops, with its reason, in header order.
  const std::vector<DroppedHeader>& dropped;
  platform::DateTime date;
  bool renumbered = false;
};

// Builds the new kept base in DROVANE.BKN (whatever stood there is removed
// first), flushes it and its directory, and returns the step the journal
// records. Before the journal: a failure leaves the old kept base alone
// (UncommittedCopies removes DROVANE.BKN).
BackupSwap BuildKeptBase(const PackRun& pack, const KeptBase& kept);

// Where the swap of a journal stands: still to do, done, or impossible (the
// new kept base is under neither name).
enum class SwapStage : std::uint8_t { kToDo, kDone, kLost };
SwapStage StageOfSwap(const RunContext& run, const BackupSwap& swap);

// Puts the new kept base in place of the old one (the journal's step; done
// again from wherever an interruption left it).
void SwapInKeptBase(const RunContext& run, const BackupSwap& swap);
// For a pack that is dropped (its base restored from a copy): the new kept
// base goes, the old one, if any, stands as DROVANE.BAK again.
void UndoKeptBaseSwap(const RunContext& run, const BackupSwap& swap);
// Removes DROVANE.BKO, the kept base that the swap replaced, once the
// journal is gone; a failure is no failure of the pack (the next pack
// removes it).
void RemoveReplacedKeptBase(const RunContext& run);
// Removes DROVANE.BKN and DROVANE.BKO where a failed or interrupted pack
// left them; errors are ignored, as UncommittedCopies::RemoveAll does.
void RemoveKeptBaseLeftovers(const RunContext& run);

// What a dry run with -BAK says the pack would keep.
std::string WouldKeepLine(const RunContext& run, std::uint32_t dropped);

}  // namespace drovane
