// Setting and clearing the test process's environment on either system.
#pragma once

#include <cstdlib>
#include <string>

namespace drovane::fixture {

inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  // An empty value removes the variable.
  ::_putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

}  // namespace drovane::fixture
