// The tray module holds the toolkit half of the app only: the core it calls is the
// executable's, so a tray process has one copy of every function and process-wide object of
// the core. Read from the dynamic symbol tables the loader binds with.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace mevaro {
namespace {

// Symbol name → nm's type letter, for what `nm <options> <file>` lists.
std::map<std::string, char> symbols(const std::string& options, const char* file) {
  const std::string command = "nm " + options + " '" + file + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::map<std::string, char> found;
  if (!pipe) return found;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::istringstream fields(line);
    std::string first, second, third;
    fields >> first >> second >> third;
    if (third.empty()) {
      found[second] = first[0];  // undefined: "U name"
    } else {
      found[third] = second[0];  // "address type name"
    }
  }
  return found;
}

bool inCore(const std::string& name) { return name.find("6mevaro") != std::string::npos; }

TEST(TrayModuleTest, BindsToTheExecutablesCoreAndCarriesNoCopyOfIt) {
  const auto exported = symbols("-D --defined-only", MEVARO_BRIDGE_EXECUTABLE);
  const auto executable = symbols("--defined-only", MEVARO_BRIDGE_EXECUTABLE);
  const auto moduleUses = symbols("-D --undefined-only", MEVARO_TRAY_MODULE);
  const auto moduleHas = symbols("-D --defined-only", MEVARO_TRAY_MODULE);
  ASSERT_FALSE(exported.empty());
  ASSERT_FALSE(moduleHas.empty());

  // The module calls into the core, and finds all of it in the executable.
  int coreCalls = 0;
  for (const auto& [name, type] : moduleUses) {
    if (!inCore(name)) continue;
    ++coreCalls;
    EXPECT_TRUE(exported.count(name)) << name << " is not offered by the executable";
  }
  EXPECT_GT(coreCalls, 0) << "the module does not call the executable's core";

  for (const auto& [name, type] : moduleHas) {
    if (!inCore(name)) continue;
    if (type == 'T' || type == 'D' || type == 'B' || type == 'R') {
      // Code and objects of its own only: nothing the executable has too.
      EXPECT_FALSE(executable.count(name)) << name << " is defined twice";
    } else if ((type == 'u' || type == 'V') && executable.count(name)) {
      // A shared object of the core that inline code instantiated in the module as well
      // (a static member, a type's information): the executable offers its own, which the
      // loader then binds the module to, so there is still one.
      EXPECT_TRUE(exported.count(name)) << name << " exists twice at run time";
    }
  }
}

}  // namespace
}  // namespace mevaro
