// The GUIDs this module names, and the debug-level variable it reads.
#pragma once

#include "Base.h"

// Names the read-only variable PPI in the notification and in LocatePpi.
inline constexpr EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid = {
    0x2ab86ef5, 0xecb5, 0x4134, {0xb5, 0x56, 0x38, 0x54, 0xca, 0x1f, 0xe1, 0xb4}};

// Vendor GUID of "EFIDebug", and the Name of the HOB that hands it on.
inline constexpr EFI_GUID DebugLevelVariableGuid = {
    0x59d1c24f, 0x50f1, 0x401a, {0xb1, 0x01, 0xf3, 0x3e, 0x0d, 0xae, 0xd4, 0x43}};

// Data type of debug message records.
inline constexpr EFI_GUID gEfiStatusCodeDataTypeDebugGuid = {
    0x9a4e9246, 0xd553, 0x11d5, {0x87, 0xe2, 0x00, 0x06, 0x29, 0x45, 0xc3, 0xb9}};

// Default data type of status-code data; used for assertion records.
inline constexpr EFI_GUID gEfiStatusCodeSpecificDataGuid = {
    0x335984bd, 0xe805, 0x409a, {0xb8, 0xf8, 0xd2, 0x7e, 0xce, 0x5f, 0xf7, 0xa6}};

// The module's own file GUID: the default caller id of its status codes.
inline constexpr EFI_GUID ModuleFileGuid = {
    0xeb00db50, 0xc654, 0x460f, {0x8d, 0x7a, 0x0e, 0x44, 0x4f, 0xd3, 0x2b, 0x45}};

// "EFIDebug": 8 bytes; the first 4, little-endian, are the debug level mask.
inline constexpr CHAR16 DebugLevelVariableName[] = u"EFIDebug";
static_assert(sizeof(DebugLevelVariableName) == 18);
inline constexpr UINTN DebugLevelVariableSize = 8;
// The mask that applies while the variable cannot be read.
inline constexpr UINT32 DefaultDebugLevelMask = 0xC000004F;
