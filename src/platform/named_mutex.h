// A named object whose existence tells other processes of the same user that
// a program holds it (the single-instance guard). It is never waited on, and
// the system releases it when the process ends, however it ends.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class NamedMutex {
 public:
  enum class Result {
    kCreated,        // this process holds the name now
    kAlreadyExists,  // another process holds it (ERROR_ALREADY_EXISTS)
    kFailed,         // the name could not be made for another reason
  };

  NamedMutex() = default;
  ~NamedMutex() { Release(); }
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Tries to take the name. A name that is empty or too long fails.
  Result Create(std::string_view name);
  // Gives the name up; nothing when none is held.
  void Release();
  bool held() const { return handle_ >= 0; }

 private:
  int handle_ = -1;
};

}  // namespace platform
