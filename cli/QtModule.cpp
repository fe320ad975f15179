// The command's side of the Qt module: finding and opening vynsearch-qt.so
// for `builder` and `gui`, so that every other subcommand starts without Qt.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "cli/Cli.h"
#include "cli/QtModule.h"

namespace vyn::cli {
namespace {

// The directory of the running command, from the kernel's link to it: the
// module lies at a fixed place relative to it, in the build tree and in an
// installed (and possibly moved) prefix alike.
std::string ExecutableDir() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return ".";
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::string QtModulePath() { return ExecutableDir() + "/" + VYN_QT_MODULE_DIR + "/" + qtmodule::kModuleFileName; }

const qtmodule::Entry* OpenQtModule(std::string_view command) {
  const std::string path = QtModulePath();
  const std::string where = std::string(command) + ": ";
  if (access(path.c_str(), F_OK) != 0) {
    Diagnose(where + "the Qt module is not installed (looked for " + path + ")");
    return nullptr;
  }
  // Never closed: Qt does not unload cleanly, and the process ends soon after.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    Diagnose(where + "cannot load the Qt module: " + dlerror());
    return nullptr;
  }
  using EntryFunction = const qtmodule::Entry* (*)();
  auto entry = reinterpret_cast<EntryFunction>(dlsym(module, "vyn_qt_module_entry"));
  const qtmodule::Entry* table = entry ? entry() : nullptr;
  if (table == nullptr || table->abiVersion != qtmodule::kAbiVersion) {
    Diagnose(where + "the Qt module " + path + " belongs to another version of vynsearch");
    return nullptr;
  }
  return table;
}

}  // namespace vyn::cli
