// Status-code routing. The platform is the router: it keeps its own record
// of every code, then hands the code to the EFI_PEI_PROGRESS_CODE_PPI a
// PEIM installed (instance 0, as LocatePpi finds it) and to each callback
// registered through the EFI_PEI_RSC_HANDLER_PPI it installs, in
// registration order. They run from within ReportStatusCode, as
// notification callbacks do. A code reported while one of them runs is
// recorded but not handed on again, so that a listener that reports does
// not recurse.
#include <algorithm>

#include "SimPlatform/Foundation.h"
#include "Support/LittleEndian.h"

namespace sim {
namespace {

// Largest status-code data the model copies into its log.
constexpr uint32_t MaxStatusCodeData = 0x10000;

}  // namespace

uint32_t Foundation::ReportStatusCode(std::span<const uint32_t> a) {
  if (statusCodes_.size() >= limits_.statusCodes) {
    StopAtLimit(Limit::StatusCodes);
    return efi::OutOfResources;
  }
  StatusCodeRecord record;
  record.type = a[1];
  record.value = a[2];
  record.instance = a[3];
  if (Guid caller; a[4] != 0) {
    if (ReadGuid(a[4], caller)) {
      record.callerId = caller;
    } else {
      record.unreadable = true;
    }
  }
  if (const GuestAddress data = a[5]; data != 0) {
    uint8_t header[4];
    if (memory_.Read(data, header, sizeof header)) {
      const uint32_t size = std::min<uint32_t>(uint32_t(*support::ReadLe16(header, 0)) + *support::ReadLe16(header, 2),
                                               MaxStatusCodeData);
      record.data.resize(size);
      if (size != 0 && !memory_.Read(data, record.data.data(), size)) {
        record.data.clear();
        record.unreadable = true;
      }
    } else {
      record.unreadable = true;
    }
  }
  if (statusCodeBytes_ + record.data.size() > limits_.statusCodeBytes) {
    StopAtLimit(Limit::StatusCodeBytes);
    return efi::OutOfResources;
  }
  statusCodeBytes_ += record.data.size();
  statusCodes_.push_back(std::move(record));
  if (onStatusCode) onStatusCode(statusCodes_.back());
  if (routing_ != 0) return efi::Success;

  const std::vector<uint32_t> words{PeiServices(), a[1], a[2], a[3], a[4], a[5]};
  auto route = [&](GuestAddress function) {
    if (TakeFiring()) due_.push_back(PendingNotification{0, function, 0, true, words});
  };
  const auto progress = std::find_if(ppis_.begin(), ppis_.end(),
                                     [](const InstalledPpi &ppi) { return ppi.guid == support::ProgressCodePpiGuid; });
  if (progress != ppis_.end()) {
    uint32_t member;  // EFI_PEI_PROGRESS_CODE_PPI.ReportStatusCode
    if (!Read32(progress->ppi, member)) {
      return Fault(Service::ReportStatusCode, "the EFI_PEI_PROGRESS_CODE_PPI at " + support::Hex32(progress->ppi) +
                                                  " cannot be read");
    }
    route(member);
  }
  for (GuestAddress listener : listeners_) route(listener);
  return efi::Success;
}

// EFI_PEI_RSC_HANDLER_PPI.Register(Callback) and Unregister(Callback).
uint32_t Foundation::RegisterListener(GuestAddress callback) {
  if (callback == 0) return efi::InvalidParameter;
  if (std::find(listeners_.begin(), listeners_.end(), callback) != listeners_.end()) return efi::AlreadyStarted;
  if (listeners_.size() >= MaxStatusCodeListeners) return efi::OutOfResources;
  listeners_.push_back(callback);
  return efi::Success;
}

uint32_t Foundation::UnregisterListener(GuestAddress callback) {
  const auto found = std::find(listeners_.begin(), listeners_.end(), callback);
  if (found == listeners_.end()) return efi::NotFound;
  listeners_.erase(found);
  return efi::Success;
}

}  // namespace sim
