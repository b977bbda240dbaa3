// Who may see the dashboard: the token from the token file, given as
// "Authorization: Bearer TOKEN" or through the sign-in form, which sets a
// session cookie derived from the token (never the token itself). Every
// comparison takes the same time whatever the guess.
#pragma once

#include <string>

namespace services {

class Access {
 public:
  // Reads the token (the file's first line, at least 16 characters);
  // throws std::runtime_error otherwise.
  explicit Access(const std::string& token_file);
  bool TokenMatches(const std::string& candidate) const;
  // The value of the session cookie.
  const std::string& session() const { return session_; }
  bool SessionMatches(const std::string& candidate) const;

  static constexpr const char* kCookieName = "downloader_services_session";

 private:
  std::string token_;
  std::string session_;
};

// Constant-time equality of two texts (the length is not secret).
bool SameText(const std::string& a, const std::string& b);

}  // namespace services
