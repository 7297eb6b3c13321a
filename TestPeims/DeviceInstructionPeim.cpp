// The device model reached by the PEIM's own instructions, as a PEIM that
// probes hardware reaches it: IN and OUT in their immediate and DX forms at
// each width, REP INSB and REP OUTSW, an MMIO load and store, RDMSR, WRMSR
// and RDMSR again, and CPUID. Every value read goes into a marker HOB, in
// the order read, for the test to hold to the platform it described. It
// runs on the emulator only: the host build never executes these.
#include "TestPeims/TestPeim.h"

namespace {

// 6a1c83f0-5e27-4b9d-8c31-f47d02e9b5a6
constexpr EFI_GUID ReadMarker = {0x6a1c83f0, 0x5e27, 0x4b9d, {0x8c, 0x31, 0xf4, 0x7d, 0x02, 0xe9, 0xb5, 0xa6}};

// The MMIO registers the test describes.
constexpr UINTN MmioWord = 0xFED00000;
constexpr UINTN MmioAnyWidth = 0xFEE00000;

UINT8 InImmediate() {
  UINT8 Value;
  asm volatile("inb $0x80, %0" : "=a"(Value));
  return Value;
}
UINT16 In16(UINT16 Port) {
  UINT16 Value;
  asm volatile("inw %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT32 In32(UINT16 Port) {
  UINT32 Value;
  asm volatile("inl %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT64 ReadMsr(UINT32 Index) {
  UINT32 Low, High;
  asm volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return UINT64(High) << 32 | Low;
}
void WriteMsr(UINT32 Index, UINT64 Value) {
  asm volatile("wrmsr" : : "c"(Index), "a"(UINT32(Value)), "d"(UINT32(Value >> 32)));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  UINT32 Reads[16];
  UINTN Count = 0;
  Reads[Count++] = InImmediate();
  Reads[Count++] = In16(0xCFC);
  Reads[Count++] = In32(0xCF8);
  asm volatile("outb %0, $0x80" : : "a"(UINT8(0x3C)));
  asm volatile("outl %0, %1" : : "a"(UINT32(0x8000F840)), "Nd"(UINT16(0xCF8)));

  // REP INSB: four bytes from port 0x60 into the buffer; REP OUTSW: two
  // words from it to port 0x70.
  UINT8 Buffer[4] = {};
  VOID *Into = Buffer;
  UINTN Left = sizeof Buffer;
  asm volatile("cld; rep insb" : "+D"(Into), "+c"(Left) : "d"(UINT16(0x60)) : "memory");
  Reads[Count++] = UINT32(Buffer[0]) | UINT32(Buffer[1]) << 8 | UINT32(Buffer[2]) << 16 | UINT32(Buffer[3]) << 24;
  const VOID *From = Buffer;
  Left = 2;
  asm volatile("cld; rep outsw" : "+S"(From), "+c"(Left) : "d"(UINT16(0x70)) : "memory");

  Reads[Count++] = *reinterpret_cast<volatile UINT32 *>(MmioWord);
  *reinterpret_cast<volatile UINT32 *>(MmioWord + 4) = 0x12345678;
  Reads[Count++] = *reinterpret_cast<volatile UINT8 *>(MmioAnyWidth);

  const UINT64 Base = ReadMsr(0x1B);
  Reads[Count++] = UINT32(Base);
  Reads[Count++] = UINT32(Base >> 32);
  WriteMsr(0x1B, 0xFEE00800);
  Reads[Count++] = UINT32(ReadMsr(0x1B));

  UINT32 Eax, Ebx, Ecx, Edx;
  asm volatile("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(0), "c"(0));
  Reads[Count++] = Eax;
  Reads[Count++] = Ebx;
  Reads[Count++] = Ecx;
  Reads[Count++] = Edx;

  for (UINTN Index = 0; Index < Count; ++Index) {
    const EFI_STATUS Status = AddMarker(PeiServices, ReadMarker, Reads[Index]);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}
