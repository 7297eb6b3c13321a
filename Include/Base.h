// Base types of the UEFI specification for IA-32, written for a freestanding
// C++20 build. Every layout the UEFI and PI standards fix is checked below.
#pragma once

using UINT8 = unsigned char;
using UINT16 = unsigned short;
using UINT32 = unsigned int;
using UINT64 = unsigned long long;
using UINTN = UINT32;  // IA-32: natural width is 32 bits
using BOOLEAN = UINT8;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

#define CONST const

// The PI/UEFI calling convention on IA-32 is cdecl: stack arguments, removed
// by the caller, result in EAX (EDX:EAX for 64-bit values).
#define EFIAPI __attribute__((cdecl))

inline constexpr UINTN MAX_ADDRESS = 0xFFFFFFFFu;

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8);
static_assert(sizeof(UINTN) == 4 && sizeof(void *) == 4, "the module is built for IA-32 only");
static_assert(sizeof(CHAR16) == 2 && sizeof(BOOLEAN) == 1);

// EFI_GUID: a UINT32, two UINT16 and eight bytes, each stored little-endian.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

// EFI_STATUS: an error has the high bit set; a warning is non-zero with it clear.
using EFI_STATUS = UINTN;
inline constexpr EFI_STATUS EFI_ERROR_BIT = 0x80000000u;
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }
constexpr EFI_STATUS EncodeError(UINTN Code) { return EFI_ERROR_BIT | Code; }

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EncodeError(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EncodeError(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EncodeError(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EncodeError(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EncodeError(6);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EncodeError(9);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EncodeError(14);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EncodeError(20);
inline constexpr EFI_STATUS EFI_ABORTED = EncodeError(21);

using EFI_BOOT_MODE = UINT32;
