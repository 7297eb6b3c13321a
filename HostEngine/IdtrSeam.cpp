// The host half of the IDTR seam (FirmwareKit/IdtrSeam.h): the IDT of the
// simulated platform whose engine is running the module, with the services
// pointer in the 4 bytes below its base.
#include "FirmwareKit/IdtrSeam.h"

#include "HostEngine/HostEngine.h"

extern "C" VOID EFIAPI InternalX86ReadIdtr(IA32_DESCRIPTOR *Idtr) {
  sim::HostEngine *engine = sim::HostEngine::Active();
  Idtr->Limit = sim::Foundation::IdtLimit;
  Idtr->Base = engine != nullptr ? engine->Platform().IdtBase() : 0;
}
