/*
 * Starts the handler through Spawn and detaches from it at once, so the result cannot tell whether
 * the address really opened.
 */
#include "platform/open_address.h"

#include "platform/process.h"

namespace platform {

uint32_t OpenAddress(const std::string& address) {
  SpawnRequest request;
  request.application = "xdg-open";
  request.arguments = {address};
  request.search_path = true;
  request.new_session = true;
  request.as_desktop_user = true;
  SpawnResult result = Spawn(request);
  if (result.process) result.process->Detach();
  return result.error;
}

}  // namespace platform
