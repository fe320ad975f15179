// The message-box service.
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>

namespace vyn {
namespace {

std::mutex gMutex;
TMessageBoxService gService;

int DefaultService(const TMessageBoxRequest& request) {
  std::fprintf(stderr, "%s\n", request.text.c_str());
  std::fflush(stderr);
  // No one can answer: the first button of the set stands.
  if (request.buttons & mbYes) return mrYes;
  if (request.buttons & mbOK) return mrOk;
  return mrCancel;
}

}  // namespace

int MessageDlg(const TMessageBoxRequest& request) {
  TMessageBoxService service;
  {
    std::lock_guard lock(gMutex);
    service = gService;
  }
  return service ? service(request) : DefaultService(request);
}

TMessageBoxService SetMessageBoxService(TMessageBoxService service) {
  std::lock_guard lock(gMutex);
  std::swap(gService, service);
  return service;
}

}  // namespace vyn
