#pragma once

// The settings window of the local command as a Qt form: a fixed-width, non-resizable window
// that edits the core's LocalCommandForm in place and reports Choose…, Save, Cancel and
// closing to its delegate.

#include <QPointer>

#include "interface/local_command_settings.h"

class QWidget;

namespace mevaro {

class QtLocalCommandWindows final : public LocalCommandWindowMaking {
 public:
  std::unique_ptr<LocalCommandWindow> openLocalCommandWindow(
      const LocalCommandFormTexts& texts, LocalCommandForm& form,
      LocalCommandWindowDelegate& delegate) override;
};

}  // namespace mevaro
