#pragma once

// The per-user installation from the command line: `mevaro-bridge --install` run from a
// release bundle, and `mevaro-bridge --uninstall [--remove-settings]`. What happened goes to
// standard output, a refusal to standard error; each returns the exit status.

namespace mevaro {

int runInstallCommand(bool allowUnsigned);
int runUninstallCommand(bool removeSettings);

}  // namespace mevaro
