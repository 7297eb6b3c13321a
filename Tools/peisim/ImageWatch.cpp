#include "Tools/peisim/ImageWatch.h"

namespace peisim {

void ImageWatch::OnLeave(uint32_t, std::optional<uint32_t> status) {
  if (!status && !stoppedSeen_) {
    stoppedSeen_ = true;
    stopped_ = Running();
  }
  // Code that did not return leaves the services it called unfinished.
  while (!frames_.empty()) {
    const bool code = frames_.back().code;
    frames_.pop_back();
    if (code) break;
  }
}

std::optional<size_t> ImageWatch::Find(uint32_t address) const {
  for (size_t index = 0; index < images_.size(); ++index) {
    if (images_[index].image->Locate(address)) return index;
  }
  return std::nullopt;
}

}  // namespace peisim
