#include "AssertionSites.h"
#include "Guid/DebugLevel.h"
#include "Library/PeiServicesTablePointerLib.h"
#include "Library/ReportStatusCodeLib.h"
#include "StringInstructions.h"

// Inlined into its two callers in the image, where link-time optimisation
// sees them: its 512-byte buffer then lies in their frames, with no call's
// worth of stack between, and the checks their arguments satisfy fall away.
// The host build, compiled file by file, calls it as usual (and GCC says
// that it cannot inline it there).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
extern "C" __attribute__((always_inline)) EFI_STATUS EFIAPI ReportStatusCodeEx(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                UINT32 Instance, CONST EFI_GUID *CallerId,
                                                CONST EFI_GUID *ExtendedDataGuid, CONST VOID *ExtendedData,
                                                UINTN ExtendedDataSize) {
  bool DataPresent =
      CheckAssertion(!((ExtendedData == nullptr) && (ExtendedDataSize != 0)), AssertExtendedDataPresent);
  bool DataSized = CheckAssertion(!((ExtendedData != nullptr) && (ExtendedDataSize == 0)), AssertExtendedDataSized);
  if (!DataPresent || !DataSized) {
    return EFI_INVALID_PARAMETER;
  }
  if (ExtendedDataSize > MAX_REPORTED_EXTENDED_DATA) {
    DebugPrint(DEBUG_ERROR, "Status code extended data is too large to be reported!\n");
    return EFI_BAD_BUFFER_SIZE;
  }

  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  if (PeiServices == nullptr) {
    return EFI_NOT_READY;  // empty services slot: the code cannot be delivered
  }

  // Header and data go out together; only the bytes written here are sent.
  // The buffer is this frame's own, so no caller's data overlaps it: both
  // copies are plain upward ones with the string instructions.
  alignas(EFI_STATUS_CODE_DATA) UINT8 Buffer[MAX_EXTENDED_DATA_SIZE];
  auto *StatusCodeData = reinterpret_cast<EFI_STATUS_CODE_DATA *>(Buffer);
  StatusCodeData->HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  StatusCodeData->Size = UINT16(ExtendedDataSize);
  CONST EFI_GUID *DataType = ExtendedDataGuid != nullptr ? ExtendedDataGuid : &gEfiStatusCodeSpecificDataGuid;
  CopyWordsUpwards(UINTN(&StatusCodeData->Type), UINTN(DataType), sizeof(EFI_GUID) / sizeof(UINT32));
  CopyUpwards(UINTN(StatusCodeData + 1), UINTN(ExtendedData), ExtendedDataSize);
  return (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, Instance,
                                          CallerId != nullptr ? CallerId : &ModuleFileGuid, StatusCodeData);
}
#pragma GCC diagnostic pop
