// Feeds arbitrary file bytes to the PE reader, the image check and the
// loader. The reader must refuse a bad file with one line of text; for a
// file it accepts, what it promises must hold (headers of a PE32 for i386,
// sections inside the file and the image, every fixup inside the image, an
// in-place image that a change of load base alters only where fixups lie); and the emulated platform must load and boot whatever it
// accepts, ending each run with the image's status or a fault it names.
#include <cstdio>
#include <cstdlib>

#include "Emulator/EmulatedEngine.h"
#include "PeImage/PeImage.h"
#include "SimPlatform/Boot.h"
#include "Tools/imagecheck/ImageRules.h"

namespace {

void Require(bool holds, const char *what) {
  if (!holds) {
    fprintf(stderr, "pe oracle: %s\n", what);
    abort();
  }
}

void CheckAccepted(const pe::Image &image, size_t fileSize) {
  Require(image.file.size() == fileSize, "the image does not keep the file");
  Require(image.machine == pe::MachineI386 && image.magic == pe::MagicPe32, "not a PE32 for i386");
  Require(image.sizeOfImage != 0 && image.entryRva < image.sizeOfImage, "entry point outside the image");
  for (const pe::Section &section : image.sections) {
    Require(section.rawSize == 0 || uint64_t(section.rawOffset) + section.rawSize <= fileSize,
            "a section lies outside the file");
    Require(uint64_t(section.virtualAddress) + std::max(section.virtualSize, section.rawSize) <= image.sizeOfImage,
            "a section lies outside the image");
  }
  std::vector<bool> fixed(image.sizeOfImage, false);
  for (uint32_t rva : image.relocations) {
    Require(uint64_t(rva) + 4 <= image.sizeOfImage, "a fixup lies outside the image");
    for (uint32_t i = 0; i < 4; ++i) fixed[rva + i] = true;
  }
  for (const auto &[name, rva] : image.exports) Require(rva < image.sizeOfImage, "an export lies outside the image");

  // Two load bases: the images differ only where fixups lie.
  const std::vector<uint8_t> atBase = pe::InPlace(image, image.imageBase);
  const std::vector<uint8_t> moved = pe::InPlace(image, image.imageBase + 0x10000);
  const size_t size = std::max<size_t>(fileSize, image.sizeOfImage);
  Require(atBase.size() == size && moved.size() == size, "the in-place image has the wrong size");
  for (size_t i = 0; i < size; ++i) {
    Require((i < fixed.size() && fixed[i]) || atBase[i] == moved[i], "a byte moved by no fixup");
  }

  (void)imagecheck::BrokenRules(image, 4608);  // any budget: only that the rules run on any image
}

// One boot on a platform that describes no device: every run must end,
// with the image's status or a fault it names. Gives the fault's kind.
std::optional<emu::FaultKind> BootOnce(emu::EmulatedEngine &engine, const sim::BootOptions &boot,
                                       uint64_t budget) {
  const std::optional<uint32_t> status = sim::Boot(engine, boot);
  const auto fault = engine.LastFault();
  Require(status.has_value() || fault.has_value(), "a run neither returned nor faulted");
  if (fault && fault->kind == emu::FaultKind::EmulatorError) {
    fprintf(stderr, "fault: %s\n", fault->Describe().c_str());
    Require(false, "the emulator failed, where a guest fault was due");
  }
  Require(engine.Instructions() <= budget, "a run past its instruction budget");
  return fault ? std::optional{fault->kind} : std::nullopt;
}

// Boots what the platform accepts, with a small budget: a random image may
// loop, and every run must end. A run that a device access ended (by an
// instruction, or by a member of the CPU I/O or PCI PPI, a service fault)
// runs again with every undescribed access answered all-ones, so that the
// fuzzer follows a device PEIM past its first access too.
void Boot(const pe::Image &image) {
  emu::EmulatorOptions options;
  options.instructionBudget = 20000;
  auto engine = emu::EmulatedEngine::Create(image, options);
  if (!engine) {
    Require(!engine.error().empty() && engine.error().find('\n') == std::string::npos,
            "a refusal to load is not one line");
    return;
  }
  const auto fault = BootOnce(**engine, {}, options.instructionBudget);
  if (fault == emu::FaultKind::DeviceFault || fault == emu::FaultKind::ServiceFault) {
    sim::BootOptions allOnes;
    allOnes.devices.undescribed = sim::Undescribed::AllOnes;
    const auto again = BootOnce(**engine, allOnes, options.instructionBudget);
    Require(again != emu::FaultKind::DeviceFault, "a device fault where every access answers all-ones");
  }
}

}  // namespace

// Unicorn allocates and frees inside guest runs; leaks in it are not what
// this fuzzer looks for, and leak scans would cost most of its time.
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto image = pe::Parse(std::vector<uint8_t>(data, data + size));
  if (!image) {
    Require(!image.error().empty() && image.error().find('\n') == std::string::npos, "an error that is not one line");
    return 0;
  }
  CheckAccepted(*image, size);
  Boot(*image);
  return 0;
}
