// Every entry point the Foundation model serves, in one table: its name on
// the command line, the argument words it takes and where the guest finds
// it. A service added to the enumeration without its row does not compile.
//
// The services of EFI_PEI_SERVICES come in the table's PI order, then the
// members of the PPIs the platform provides: the read-only variable PPI,
// the status-code handler PPI, and the CPU I/O and PCI configuration PPIs
// that the table's CpuIo and PciCfg slots point at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "SimPlatform/GuestAbi.h"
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
  FfsFindNextVolume,
  FfsFindNextFile,
  FfsFindSectionData,
  InstallPeiMemory,
  AllocatePages,
  AllocatePool,
  CopyMem,
  SetMem,
  ReportStatusCode,
  ResetSystem,
  FfsFindFileByName,
  FfsGetFileInfo,
  FfsGetVolumeInfo,
  RegisterForShadow,
  FindSectionData3,
  FfsGetFileInfo2,
  ResetSystem2,
  FreePages,
  GetVariable,
  NextVariableName,
  RscRegister,
  RscUnregister,
  CpuIoMemRead,
  CpuIoMemWrite,
  CpuIoIoRead,
  CpuIoIoWrite,
  IoRead8,
  IoRead16,
  IoRead32,
  IoRead64,
  IoWrite8,
  IoWrite16,
  IoWrite32,
  IoWrite64,
  MemRead8,
  MemRead16,
  MemRead32,
  MemRead64,
  MemWrite8,
  MemWrite16,
  MemWrite32,
  MemWrite64,
  PciCfgRead,
  PciCfgWrite,
  PciCfgModify,
  Count
};
inline constexpr size_t ServiceCount = size_t(Service::Count);

// Which table holds the service's entry.
enum class Slot : uint8_t {
  PeiServices,    // EFI_PEI_SERVICES, at offset
  VariablePpi,    // each EFI_PEI_READ_ONLY_VARIABLE2_PPI, at offset
  RscHandlerPpi,  // the platform's EFI_PEI_RSC_HANDLER_PPI
  CpuIoPpi,       // the EFI_PEI_CPU_IO_PPI the services table names
  PciCfgPpi,      // the EFI_PEI_PCI_CFG2_PPI the services table names
};

struct ServiceInfo {
  Service service;
  std::string_view name;    // on the command line: "locate-ppi", "get-variable", ...
  std::string_view piName;  // in the trace and in faults: "LocatePpi", "CpuIo.IoRead8", ...
  unsigned words;         // 4-byte argument words, in cdecl order (a UINT64 takes two)
  Slot slot;
  uint32_t offset;
};

namespace slot = abi::slot;
inline constexpr ServiceInfo ServiceTable[] = {
    {Service::InstallPpi, "install-ppi", "InstallPpi", 2, Slot::PeiServices, slot::InstallPpi},
    {Service::ReInstallPpi, "reinstall-ppi", "ReInstallPpi", 3, Slot::PeiServices, slot::ReInstallPpi},
    {Service::LocatePpi, "locate-ppi", "LocatePpi", 5, Slot::PeiServices, slot::LocatePpi},
    {Service::NotifyPpi, "notify-ppi", "NotifyPpi", 2, Slot::PeiServices, slot::NotifyPpi},
    {Service::GetBootMode, "get-boot-mode", "GetBootMode", 2, Slot::PeiServices, slot::GetBootMode},
    {Service::SetBootMode, "set-boot-mode", "SetBootMode", 2, Slot::PeiServices, slot::SetBootMode},
    {Service::GetHobList, "get-hob-list", "GetHobList", 2, Slot::PeiServices, slot::GetHobList},
    {Service::CreateHob, "create-hob", "CreateHob", 4, Slot::PeiServices, slot::CreateHob},
    {Service::FfsFindNextVolume, "ffs-find-next-volume", "FfsFindNextVolume", 3, Slot::PeiServices, slot::FfsFindNextVolume},
    {Service::FfsFindNextFile, "ffs-find-next-file", "FfsFindNextFile", 4, Slot::PeiServices, slot::FfsFindNextFile},
    {Service::FfsFindSectionData, "ffs-find-section-data", "FfsFindSectionData", 4, Slot::PeiServices, slot::FfsFindSectionData},
    {Service::InstallPeiMemory, "install-pei-memory", "InstallPeiMemory", 5, Slot::PeiServices, slot::InstallPeiMemory},
    {Service::AllocatePages, "allocate-pages", "AllocatePages", 4, Slot::PeiServices, slot::AllocatePages},
    {Service::AllocatePool, "allocate-pool", "AllocatePool", 3, Slot::PeiServices, slot::AllocatePool},
    {Service::CopyMem, "copy-mem", "CopyMem", 3, Slot::PeiServices, slot::CopyMem},
    {Service::SetMem, "set-mem", "SetMem", 3, Slot::PeiServices, slot::SetMem},
    {Service::ReportStatusCode, "report-status-code", "ReportStatusCode", 6, Slot::PeiServices, slot::ReportStatusCode},
    {Service::ResetSystem, "reset-system", "ResetSystem", 1, Slot::PeiServices, slot::ResetSystem},
    {Service::FfsFindFileByName, "ffs-find-file-by-name", "FfsFindFileByName", 3, Slot::PeiServices, slot::FfsFindFileByName},
    {Service::FfsGetFileInfo, "ffs-get-file-info", "FfsGetFileInfo", 2, Slot::PeiServices, slot::FfsGetFileInfo},
    {Service::FfsGetVolumeInfo, "ffs-get-volume-info", "FfsGetVolumeInfo", 2, Slot::PeiServices, slot::FfsGetVolumeInfo},
    {Service::RegisterForShadow, "register-for-shadow", "RegisterForShadow", 1, Slot::PeiServices, slot::RegisterForShadow},
    {Service::FindSectionData3, "find-section-data3", "FindSectionData3", 6, Slot::PeiServices, slot::FindSectionData3},
    {Service::FfsGetFileInfo2, "ffs-get-file-info2", "FfsGetFileInfo2", 2, Slot::PeiServices, slot::FfsGetFileInfo2},
    {Service::ResetSystem2, "reset-system2", "ResetSystem2", 4, Slot::PeiServices, slot::ResetSystem2},
    {Service::FreePages, "free-pages", "FreePages", 4, Slot::PeiServices, slot::FreePages},
    {Service::GetVariable, "get-variable", "GetVariable", 6, Slot::VariablePpi, slot::GetVariable},
    {Service::NextVariableName, "next-variable-name", "NextVariableName", 4, Slot::VariablePpi, slot::NextVariableName},
    {Service::RscRegister, "rsc-register", "RscHandler.Register", 1, Slot::RscHandlerPpi, slot::RscRegister},
    {Service::RscUnregister, "rsc-unregister", "RscHandler.Unregister", 1, Slot::RscHandlerPpi, slot::RscUnregister},
    {Service::CpuIoMemRead, "cpu-io-mem-read", "CpuIo.Mem.Read", 7, Slot::CpuIoPpi, slot::CpuIoMemRead},
    {Service::CpuIoMemWrite, "cpu-io-mem-write", "CpuIo.Mem.Write", 7, Slot::CpuIoPpi, slot::CpuIoMemWrite},
    {Service::CpuIoIoRead, "cpu-io-io-read", "CpuIo.Io.Read", 7, Slot::CpuIoPpi, slot::CpuIoIoRead},
    {Service::CpuIoIoWrite, "cpu-io-io-write", "CpuIo.Io.Write", 7, Slot::CpuIoPpi, slot::CpuIoIoWrite},
    {Service::IoRead8, "io-read8", "CpuIo.IoRead8", 4, Slot::CpuIoPpi, slot::IoRead8},
    {Service::IoRead16, "io-read16", "CpuIo.IoRead16", 4, Slot::CpuIoPpi, slot::IoRead16},
    {Service::IoRead32, "io-read32", "CpuIo.IoRead32", 4, Slot::CpuIoPpi, slot::IoRead32},
    {Service::IoRead64, "io-read64", "CpuIo.IoRead64", 4, Slot::CpuIoPpi, slot::IoRead64},
    {Service::IoWrite8, "io-write8", "CpuIo.IoWrite8", 5, Slot::CpuIoPpi, slot::IoWrite8},
    {Service::IoWrite16, "io-write16", "CpuIo.IoWrite16", 5, Slot::CpuIoPpi, slot::IoWrite16},
    {Service::IoWrite32, "io-write32", "CpuIo.IoWrite32", 5, Slot::CpuIoPpi, slot::IoWrite32},
    {Service::IoWrite64, "io-write64", "CpuIo.IoWrite64", 6, Slot::CpuIoPpi, slot::IoWrite64},
    {Service::MemRead8, "mem-read8", "CpuIo.MemRead8", 4, Slot::CpuIoPpi, slot::MemRead8},
    {Service::MemRead16, "mem-read16", "CpuIo.MemRead16", 4, Slot::CpuIoPpi, slot::MemRead16},
    {Service::MemRead32, "mem-read32", "CpuIo.MemRead32", 4, Slot::CpuIoPpi, slot::MemRead32},
    {Service::MemRead64, "mem-read64", "CpuIo.MemRead64", 4, Slot::CpuIoPpi, slot::MemRead64},
    {Service::MemWrite8, "mem-write8", "CpuIo.MemWrite8", 5, Slot::CpuIoPpi, slot::MemWrite8},
    {Service::MemWrite16, "mem-write16", "CpuIo.MemWrite16", 5, Slot::CpuIoPpi, slot::MemWrite16},
    {Service::MemWrite32, "mem-write32", "CpuIo.MemWrite32", 5, Slot::CpuIoPpi, slot::MemWrite32},
    {Service::MemWrite64, "mem-write64", "CpuIo.MemWrite64", 6, Slot::CpuIoPpi, slot::MemWrite64},
    {Service::PciCfgRead, "pci-cfg-read", "PciCfg.Read", 6, Slot::PciCfgPpi, slot::PciCfgRead},
    {Service::PciCfgWrite, "pci-cfg-write", "PciCfg.Write", 6, Slot::PciCfgPpi, slot::PciCfgWrite},
    {Service::PciCfgModify, "pci-cfg-modify", "PciCfg.Modify", 7, Slot::PciCfgPpi, slot::PciCfgModify},
};

// True when a table keyed by service has every row, in enumeration order.
template <typename Row, size_t Rows>
constexpr bool OneRowPerService(const Row (&table)[Rows]) {
  return support::OneRowEach(table, &Row::service);
}
static_assert(OneRowPerService(ServiceTable), "every service has its row, in the order of the enumeration");

// Every slot of EFI_PEI_SERVICES but the two PPI pointers has its service.
constexpr bool EveryServiceSlotServed() {
  unsigned served = 0;
  for (const ServiceInfo &info : ServiceTable) served += info.slot == Slot::PeiServices ? 1 : 0;
  return served + 2 == abi::PeiServicesEntryCount;
}
static_assert(EveryServiceSlotServed(), "each of the table's service slots has its row");

constexpr const ServiceInfo &InfoOf(Service service) { return ServiceTable[size_t(service)]; }
constexpr unsigned ArgumentWords(Service service) { return InfoOf(service).words; }
constexpr std::string_view ServiceName(Service service) { return InfoOf(service).name; }
constexpr std::string_view ServicePiName(Service service) { return InfoOf(service).piName; }
// A UINT64 argument: its two words, low first, at words[at].
constexpr uint64_t Wide(std::span<const uint32_t> words, size_t at) {
  return uint64_t(words[at]) | uint64_t(words[at + 1]) << 32;
}

// The members that return a UINT64, in EDX:EAX.
constexpr bool ReturnsWide(Service service) { return service == Service::IoRead64 || service == Service::MemRead64; }

constexpr std::optional<Service> ServiceByName(std::string_view name) {
  for (const ServiceInfo &info : ServiceTable) {
    if (info.name == name) return info.service;
  }
  return std::nullopt;
}

}  // namespace sim
