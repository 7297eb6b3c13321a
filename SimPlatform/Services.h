// Every entry point the Foundation model serves, in one table: its name on
// the command line, the argument words it takes and where the guest finds
// it. A service added to the enumeration without its row does not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "GuestAbi.h"
#include "Support/EnumTable.h"

namespace sim {

enum class Service : uint8_t {
  InstallPpi,
  ReInstallPpi,
  LocatePpi,
  NotifyPpi,
  GetBootMode,
  SetBootMode,
  GetHobList,
  CreateHob,
  ReportStatusCode,
  GetVariable,
  NextVariableName,
  Unsupported,  // every other slot of the services table
  Count
};
inline constexpr size_t ServiceCount = size_t(Service::Count);

// Which table holds the service's entry.
enum class Slot : uint8_t {
  PeiServices,   // EFI_PEI_SERVICES, at offset
  VariablePpi,   // each EFI_PEI_READ_ONLY_VARIABLE2_PPI, at offset
  OtherServices  // every slot of EFI_PEI_SERVICES no other row names
};

struct ServiceInfo {
  Service service;
  std::string_view name;  // "locate-ppi", "get-variable", ...
  unsigned words;         // 4-byte argument words, in cdecl order
  Slot slot;
  uint32_t offset;
};

inline constexpr ServiceInfo ServiceTable[] = {
    {Service::InstallPpi, "install-ppi", 2, Slot::PeiServices, abi::InstallPpiOffset},
    {Service::ReInstallPpi, "reinstall-ppi", 3, Slot::PeiServices, abi::ReInstallPpiOffset},
    {Service::LocatePpi, "locate-ppi", 5, Slot::PeiServices, abi::LocatePpiOffset},
    {Service::NotifyPpi, "notify-ppi", 2, Slot::PeiServices, abi::NotifyPpiOffset},
    {Service::GetBootMode, "get-boot-mode", 2, Slot::PeiServices, abi::GetBootModeOffset},
    {Service::SetBootMode, "set-boot-mode", 2, Slot::PeiServices, abi::SetBootModeOffset},
    {Service::GetHobList, "get-hob-list", 2, Slot::PeiServices, abi::GetHobListOffset},
    {Service::CreateHob, "create-hob", 4, Slot::PeiServices, abi::CreateHobOffset},
    {Service::ReportStatusCode, "report-status-code", 6, Slot::PeiServices, abi::ReportStatusCodeOffset},
    {Service::GetVariable, "get-variable", 6, Slot::VariablePpi, abi::GetVariableOffset},
    {Service::NextVariableName, "next-variable-name", 4, Slot::VariablePpi, abi::NextVariableNameOffset},
    {Service::Unsupported, "unsupported", 0, Slot::OtherServices, 0},
};

// True when a table keyed by service has every row, in enumeration order.
template <typename Row, size_t Rows>
constexpr bool OneRowPerService(const Row (&table)[Rows]) {
  return support::OneRowEach(table, &Row::service);
}
static_assert(OneRowPerService(ServiceTable), "every service has its row, in the order of the enumeration");

constexpr const ServiceInfo &InfoOf(Service service) { return ServiceTable[size_t(service)]; }
constexpr unsigned ArgumentWords(Service service) { return InfoOf(service).words; }
constexpr std::string_view ServiceName(Service service) { return InfoOf(service).name; }
constexpr std::optional<Service> ServiceByName(std::string_view name) {
  for (const ServiceInfo &info : ServiceTable) {
    if (info.name == name) return info.service;
  }
  return std::nullopt;
}

}  // namespace sim
