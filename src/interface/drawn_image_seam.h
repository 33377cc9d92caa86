#pragma once

// Stand-in for the drawn image interface until the icon module lands.

namespace mevaro {

class ToolkitImage {
 public:
  virtual ~ToolkitImage() = default;
};

}  // namespace mevaro
