/*
 * Executes SIDT, storing the processor's IDTR in the caller's descriptor.
 */
#include "FirmwareKit/IdtrSeam.h"

extern "C" VOID EFIAPI InternalX86ReadIdtr(IA32_DESCRIPTOR *Idtr) {
  __asm__ __volatile__("sidt %0" : "=m"(*Idtr));
}
