/*
 * Records what guest code and the platform do as a bounded list of events: code entered and left,
 * services called and answered, dispatcher steps and notes. The platform's callbacks arrive in run
 * order, and two stacks pair them up: code_ holds the routines being run, services_ the service
 * calls not yet answered. Their combined height is the depth of an event. Constant tables say how
 * to read the argument words of a service or a library routine, and the helpers turn words into
 * text from guest memory at that moment. A service's event is written at the call and completed in
 * place when the service returns, so calls and returns must nest.
 */
#include "Diagnostics/ServiceTrace.h"

#include <algorithm>
#include <array>

#include "Decoder/DebugMessage.h"
#include "Decoder/GuestReads.h"
#include "Support/EfiStatus.h"
#include "Support/Guid.h"
#include "Support/HexText.h"
#include "Support/LittleEndian.h"
#include "Support/Text.h"

namespace diagnostics {
namespace {

using support::Hex32;

// How an argument word reads.
enum class Param : uint8_t {
  Pointer,         // an address, named when it lies in the image
  Number,          // decimal
  Hex,             // a 32-bit code
  Guid,            // points at an EFI_GUID
  Name,            // points at a NUL-terminated UTF-16 name
  Ascii,           // points at a NUL-terminated CHAR8 string
  Out,             // points at a word the service fills
  InOutSize,       // points at a size the caller sets and the service updates
  OutBuffer,       // a buffer the service fills, as long as the last InOutSize says
  DescriptorList,  // EFI_PEI_PPI_DESCRIPTOR or EFI_PEI_NOTIFY_DESCRIPTOR entries up to the end of the list
  Descriptor,      // one EFI_PEI_PPI_DESCRIPTOR
  StatusCodeData,  // points at an EFI_STATUS_CODE_DATA header
  Wide,            // the low word of a UINT64, shown with the next word
  WideHigh,        // the high word of a UINT64: shown with the one before
};

// An empty name marks a slot without a parameter. OneParameterPerWord and the routine loop in
// OnEnter depend on that.
struct ParamInfo {
  std::string_view name;
  Param kind;
};

// One row of the table below. Rows are found by position, with the service's enumeration value as
// the index, and never by comparing the service field at run time.
struct ServiceParams {
  sim::Service service;
  std::array<ParamInfo, 7> params;  // as many as the service takes words, the rest unnamed
};

using enum Param;

// The leading words that many services share, kept in one place so that their names stay the same
// in each row.
constexpr ParamInfo Services{"PeiServices", Pointer};
constexpr ParamInfo This{"This", Pointer};
// EFI_PEI_CPU_IO_PPI and EFI_PEI_PCI_CFG2_PPI members.
constexpr ServiceParams CpuIoAccess(sim::Service service) {
  // A UINT64 occupies two entries of the same name, so that an index into params is also an index
  // into the argument words. With both halves of Address this row fills all seven slots of the
  // array.
  return {service,
          {{Services, This, {"Width", Number}, {"Address", Wide}, {"Address", WideHigh}, {"Count", Number},
            {"Buffer", Pointer}}}};
}
constexpr ServiceParams CpuIoRead(sim::Service service) {
  return {service, {{Services, This, {"Address", Wide}, {"Address", WideHigh}}}};
}
// Data of 8, 16 or 32 bits takes one stack word in cdecl, so one shape serves those three widths;
// 64 bits need CpuIoWrite64.
constexpr ServiceParams CpuIoWrite(sim::Service service) {
  return {service, {{Services, This, {"Address", Wide}, {"Address", WideHigh}, {"Data", Hex}}}};
}
constexpr ServiceParams CpuIoWrite64(sim::Service service) {
  return {service,
          {{Services, This, {"Address", Wide}, {"Address", WideHigh}, {"Data", Wide}, {"Data", WideHigh}}}};
}
// Read and write take one buffer. PciCfgModify takes two, for the bits to set and to clear, and
// has its own row.
constexpr ServiceParams PciCfgAccess(sim::Service service) {
  return {service, {{Services, This, {"Width", Number}, {"Address", Wide}, {"Address", WideHigh}, {"Buffer", Pointer}}}};
}

// Every service with its parameters in cdecl order, by their PI names; a
// UINT64 takes two words, low first.
constexpr ServiceParams ServiceParamTable[] = {
    {sim::Service::InstallPpi, {{Services, {"PpiList", DescriptorList}}}},
    {sim::Service::ReInstallPpi, {{Services, {"OldPpi", Descriptor}, {"NewPpi", Descriptor}}}},
    {sim::Service::LocatePpi, {{Services, {"Guid", Guid}, {"Instance", Number}, {"PpiDescriptor", Out}, {"Ppi", Out}}}},
    {sim::Service::NotifyPpi, {{Services, {"NotifyList", DescriptorList}}}},
    {sim::Service::GetBootMode, {{Services, {"BootMode", Out}}}},
    {sim::Service::SetBootMode, {{Services, {"BootMode", Number}}}},
    {sim::Service::GetHobList, {{Services, {"HobList", Out}}}},
    {sim::Service::CreateHob, {{Services, {"Type", Number}, {"Length", Number}, {"Hob", Out}}}},
    {sim::Service::FfsFindNextVolume, {{Services, {"Instance", Number}, {"VolumeHandle", Out}}}},
    {sim::Service::FfsFindNextFile,
     {{Services, {"SearchType", Number}, {"VolumeHandle", Pointer}, {"FileHandle", Out}}}},
    {sim::Service::FfsFindSectionData,
     {{Services, {"SectionType", Number}, {"FileHandle", Pointer}, {"SectionData", Out}}}},
    {sim::Service::InstallPeiMemory,
     {{Services, {"MemoryBegin", Wide}, {"MemoryBegin", WideHigh}, {"MemoryLength", Wide},
       {"MemoryLength", WideHigh}}}},
    {sim::Service::AllocatePages, {{Services, {"MemoryType", Number}, {"Pages", Number}, {"Memory", Out}}}},
    {sim::Service::AllocatePool, {{Services, {"Size", Number}, {"Buffer", Out}}}},
    {sim::Service::CopyMem, {{{"Destination", Pointer}, {"Source", Pointer}, {"Length", Number}}}},
    {sim::Service::SetMem, {{{"Buffer", Pointer}, {"Size", Number}, {"Value", Hex}}}},
    {sim::Service::ReportStatusCode,
     {{Services,
       {"Type", Hex},
       {"Value", Hex},
       {"Instance", Number},
       {"CallerId", Guid},
       {"Data", StatusCodeData}}}},
    {sim::Service::ResetSystem, {{Services}}},
    {sim::Service::FfsFindFileByName, {{{"FileName", Guid}, {"VolumeHandle", Pointer}, {"FileHandle", Out}}}},
    {sim::Service::FfsGetFileInfo, {{{"FileHandle", Pointer}, {"FileInfo", Pointer}}}},
    {sim::Service::FfsGetVolumeInfo, {{{"VolumeHandle", Pointer}, {"VolumeInfo", Pointer}}}},
    {sim::Service::RegisterForShadow, {{{"FileHandle", Pointer}}}},
    {sim::Service::FindSectionData3,
     {{Services, {"SectionType", Number}, {"SectionInstance", Number}, {"FileHandle", Pointer},
       {"SectionData", Out}, {"AuthenticationStatus", Out}}}},
    {sim::Service::FfsGetFileInfo2, {{{"FileHandle", Pointer}, {"FileInfo", Pointer}}}},
    {sim::Service::ResetSystem2,
     {{{"ResetType", Number}, {"ResetStatus", Hex}, {"DataSize", Number}, {"ResetData", Pointer}}}},
    {sim::Service::FreePages, {{Services, {"Memory", Wide}, {"Memory", WideHigh}, {"Pages", Number}}}},
    {sim::Service::GetVariable,
     {{This,
       {"VariableName", Name},
       {"VariableGuid", Guid},
       {"Attributes", Out},
       {"DataSize", InOutSize},
       {"Data", OutBuffer}}}},
    {sim::Service::NextVariableName,
     {{This, {"VariableNameSize", InOutSize}, {"VariableName", Name}, {"VariableGuid", Guid}}}},
    {sim::Service::RscRegister, {{{"Callback", Pointer}}}},
    {sim::Service::RscUnregister, {{{"Callback", Pointer}}}},
    CpuIoAccess(sim::Service::CpuIoMemRead),
    CpuIoAccess(sim::Service::CpuIoMemWrite),
    CpuIoAccess(sim::Service::CpuIoIoRead),
    CpuIoAccess(sim::Service::CpuIoIoWrite),
    CpuIoRead(sim::Service::IoRead8),
    CpuIoRead(sim::Service::IoRead16),
    CpuIoRead(sim::Service::IoRead32),
    CpuIoRead(sim::Service::IoRead64),
    CpuIoWrite(sim::Service::IoWrite8),
    CpuIoWrite(sim::Service::IoWrite16),
    CpuIoWrite(sim::Service::IoWrite32),
    CpuIoWrite64(sim::Service::IoWrite64),
    CpuIoRead(sim::Service::MemRead8),
    CpuIoRead(sim::Service::MemRead16),
    CpuIoRead(sim::Service::MemRead32),
    CpuIoRead(sim::Service::MemRead64),
    CpuIoWrite(sim::Service::MemWrite8),
    CpuIoWrite(sim::Service::MemWrite16),
    CpuIoWrite(sim::Service::MemWrite32),
    CpuIoWrite64(sim::Service::MemWrite64),
    PciCfgAccess(sim::Service::PciCfgRead),
    PciCfgAccess(sim::Service::PciCfgWrite),
    {sim::Service::PciCfgModify,
     {{Services, This, {"Width", Number}, {"Address", Wide}, {"Address", WideHigh}, {"SetBits", Pointer},
       {"ClearBits", Pointer}}}},
};
// OnServiceCall and OnServiceReturn index the table with the service's value and no check; a row
// out of place would label one service's words with another's parameters.
static_assert(sim::OneRowPerService(ServiceParamTable), "every service has its parameters, in the order of the enumeration");

// Compares two facts for each slot: whether it is unnamed, and whether it lies past the service's
// words. They must agree. For a service of three words, slots 0 to 2 must have names and slots 3
// to 6 must have none; a missing or an extra name makes the result false.
constexpr bool OneParameterPerWord() {
  for (const ServiceParams &row : ServiceParamTable) {
    for (size_t index = 0; index < row.params.size(); ++index) {
      if (row.params[index].name.empty() != (index >= sim::ArgumentWords(row.service))) return false;
    }
  }
  return true;
}
static_assert(OneParameterPerWord(), "every argument word has its parameter, and no parameter is without a word");

// Bytes of a buffer shown, and descriptors of a list read.
constexpr uint32_t MaxBufferBytes = 64;
// Bounds the walk over a descriptor list, which would otherwise run on through memory when no
// entry carries the end flag.
constexpr unsigned MaxDescriptors = 8;
constexpr uint32_t MaxNameCharacters = 64;

// The arguments of the code the platform enters, by role.
constexpr std::string_view EntryParams[] = {"FileHandle", "PeiServices"};

// The library routines a tool calls, with their parameters by name; a
// routine's strings are read, DebugPrint's variable arguments as its format
// takes them.
struct RoutineParams {
  // Like the service table, this one is indexed by position: OnEnter uses the place of the
  // matching address in routines_ as the row.
  sim::Routine routine;
  std::array<ParamInfo, 3> params;
  // How the result is to be read. OnEnter copies it into the event and into code_, from where the
  // Leave event takes it.
  TraceEvent::Returns returns;
};
constexpr RoutineParams RoutineParamTable[] = {
    {sim::Routine::EntryPoint, {{{"FileHandle", Pointer}, {"PeiServices", Pointer}}}, TraceEvent::Returns::Status},
    {sim::Routine::DebugPrint, {{{"ErrorLevel", Hex}, {"Format", Ascii}}}, TraceEvent::Returns::Nothing},
    {sim::Routine::DebugAssert,
     {{{"FileName", Ascii}, {"LineNumber", Number}, {"Description", Ascii}}},
     TraceEvent::Returns::Nothing},
    {sim::Routine::AsciiStrLen, {{{"String", Ascii}}}, TraceEvent::Returns::Number},
};
static_assert(support::OneRowEach(RoutineParamTable, &RoutineParams::routine),
              "every routine has its parameters, in the order of the enumeration");
constexpr std::string_view NotifyParams[] = {"PeiServices", "NotifyDescriptor", "Ppi"};
constexpr std::string_view ListenerParams[] = {"PeiServices", "Type", "Value", "Instance", "CallerId", "Data"};

// A null pointer points at nothing.
std::optional<uint32_t> ReadWord(const support::GuestMemory &memory, uint32_t address) {
  // Address 0 gives no value even if guest memory could be read there, so callers treat a null
  // pointer like an unreadable one unless they test for it first.
  return address == 0 ? std::nullopt : support::ReadWord(memory, address);
}

// Gives the known name of the GUID if there is one, else its digits. Null and unreadable addresses
// have texts of their own, so a bad pointer never stops the trace.
std::string GuidText(const support::GuestMemory &memory, uint32_t address) {
  if (address == 0) return "null";
  support::Guid guid;
  if (!memory.Read(address, guid.data(), 16)) return Hex32(address) + " <unreadable>";
  if (const auto name = support::GuidName(guid)) return std::string(*name);
  return support::FormatGuid(guid);
}

// A CHAR8 string argument: its address and its text, printable and bounded.
std::string AsciiText(const support::GuestMemory &memory, uint32_t address, std::string *raw = nullptr) {
  if (address == 0) return "null";
  const decoder::GuestValue text =
      decoder::ReadAsciiString({&memory, decoder::GuestView::Extent::Whole}, address, std::nullopt);
  // The caller gets the text before escaping, because DebugPrint's format has to be parsed as the
  // guest wrote it. For a null address raw is left as it was.
  if (raw != nullptr) *raw = text.text;
  return Hex32(address) + " \"" + support::Printable(text.text, support::LineBreaks::Escape) + "\"" + text.mark;
}

// DebugPrint's variable arguments, from the words after its format, as the
// format takes them: "%a" 0x... "text", "%d" 5, "*" 4.
std::vector<TraceValue> PackedValues(const support::GuestMemory &memory, const std::string &format,
                                     std::span<const uint32_t> words) {
  // ReadPackedValues takes the arguments as bytes, so the words are laid out again in
  // little-endian order: 0x12345678 becomes 78 56 34 12. At most DebugArgumentsSize bytes are
  // packed, however many words the caller passes.
  std::vector<uint8_t> packed;
  for (const uint32_t word : words.first(std::min(words.size(), decoder::DebugArgumentsSize / 4))) {
    support::AppendLe(packed, word, 4);
  }
  std::vector<TraceValue> values;
  const decoder::GuestView view{&memory, decoder::GuestView::Extent::Whole};
  for (const decoder::PackedValue &value : decoder::ReadPackedValues(format, packed, view)) {
    std::string text = support::Printable(value.text, support::LineBreaks::Escape);
    // For these conversions the argument is a pointer, so its address is put before the text it
    // leads to. Others keep the formatted text alone.
    switch (value.character) {
      case 'a': text = Hex32(uint32_t(value.value)) + " \"" + text + "\""; break;
      case 's':
      case 'S': text = Hex32(uint32_t(value.value)) + " L\"" + text + "\""; break;
      case 'g':
      case 't': text = Hex32(uint32_t(value.value)) + " " + text; break;
      default: break;
    }
    // The word field has 32 bits, so a wider value keeps its low half there.
    values.push_back({value.conversion, uint32_t(value.value), text});
  }
  return values;
}

// What a pointer argument points at, as [value]: an address in hex, a size
// in decimal.
std::string WordAt(const support::GuestMemory &memory, uint32_t address, bool size = false) {
  // Null and unreadable pointers are told apart here, since ReadWord returns nothing for both.
  if (address == 0) return "null";
  const auto value = ReadWord(memory, address);
  if (!value) return Hex32(address) + " <unreadable>";
  return "[" + (size ? std::to_string(*value) : Hex32(*value)) + "]";
}

}  // namespace

std::string_view ServicePiName(sim::Service service) { return sim::ServicePiName(service); }

// The case of a single image, passed on as a list of one. The image's address is kept, not a copy,
// so the image must outlive the trace.
ServiceTrace::ServiceTrace(sim::Foundation &platform, const LoadedImage &image, uint32_t entryPoint,
                           const RoutineAddresses &routines)
    : ServiceTrace(platform, {{&image, entryPoint}}, routines) {}

ServiceTrace::ServiceTrace(sim::Foundation &platform, std::vector<TracedImage> images, const RoutineAddresses &routines)
    : platform_(platform), images_(std::move(images)), routines_(routines) {}

// Searches the images in the order given and takes the first that holds the address. The index is
// written only on a hit, so an event's image keeps its initial value for an address outside them
// all.
std::optional<Location> ServiceTrace::Locate(uint32_t address, std::optional<size_t> *image) const {
  for (size_t index = 0; index < images_.size(); ++index) {
    if (auto location = images_[index].image->Locate(address)) {
      if (image != nullptr) *image = index;
      return location;
    }
  }
  return std::nullopt;
}

bool ServiceTrace::IsEntryPoint(uint32_t function) const {
  return std::any_of(images_.begin(), images_.end(),
                     [&](const TracedImage &image) { return image.entryPoint == function; });
}

// Appends the event, or counts it as dropped once MaxEvents are held. The result matters to
// callers that go on to use events_.size() - 1 as the index of their event: after a drop that
// index belongs to another event.
bool ServiceTrace::Record(TraceEvent event) {
  if (events_.size() >= MaxEvents) {
    ++dropped_;
    return false;
  }
  events_.push_back(std::move(event));
  return true;
}

// The address alone is shown when it lies in no image or its location has no symbol.
std::string ServiceTrace::Named(uint32_t address) const {
  if (address == 0) return "null";
  const auto location = Locate(address);
  return location && !location->symbol.empty() ? Hex32(address) + " " + location->symbol : Hex32(address);
}

// Works out why the code was entered, in a fixed order: a new notification, a new listener call,
// an entry point, then a known library routine. Code that fits none of these keeps the default
// role and its arguments stay unnamed.
void ServiceTrace::OnEnter(uint32_t function, std::span<const uint32_t> arguments) {
  TraceEvent event;
  event.kind = TraceEvent::Kind::Enter;
  // Taken before this entry is pushed. A callback entered by a service that the entry point called
  // finds one entry in code_ and one in services_, and so gets depth 2.
  event.depth = unsigned(code_.size() + services_.size());
  event.function = function;
  event.functionLocation = Locate(function, &event.image);
  std::span<const std::string_view> names;
  // The Foundation records a notification before it enters it.
  if (platform_.Notifications().size() > notificationsSeen_) {
    // Catching up with the platform's count keeps the next entry from being taken for this
    // notification again. The count also serves as the notification's number, starting at 1.
    notificationsSeen_ = platform_.Notifications().size();
    event.role = TraceEvent::Role::Notification;
    event.notification = unsigned(notificationsSeen_);
    names = NotifyParams;
  } else if (platform_.ListenerCalls() > listenerCallsSeen_) {
    listenerCallsSeen_ = platform_.ListenerCalls();
    event.role = TraceEvent::Role::Listener;
    names = ListenerParams;
  } else if (IsEntryPoint(function) || (function != 0 && function == dispatchedEntry_)) {
    // dispatchedEntry_, set by OnDispatch, makes the entry of a dispatched file known even when it
    // is not the entry point of a traced image. The test for 0 keeps a null function from matching
    // an unset address.
    event.role = TraceEvent::Role::EntryPoint;
    names = EntryParams;
  } else if (const auto routine = std::find(routines_.begin() + 1, routines_.end(), function);
             function != 0 && routine != routines_.end()) {
    // A library routine a tool called: its parameters by name, its strings read.
    const RoutineParams &row = RoutineParamTable[size_t(routine - routines_.begin())];
    // The search skipped the first address, that of EntryPoint, which is handled by the branch
    // above. The distance from the start of routines_ is still the row number in the table.
    event.returns = row.returns;
    const support::GuestMemory &memory = platform_.Memory();
    // Receives the raw text of the last string argument read. For DebugPrint that is its format,
    // the one Ascii parameter in its row.
    std::string format;
    // Stops at the first unnamed slot, so words beyond the routine's fixed parameters are not
    // added here.
    for (size_t index = 0; index < arguments.size() && index < row.params.size() && !row.params[index].name.empty();
         ++index) {
      const ParamInfo &param = row.params[index];
      const uint32_t word = arguments[index];
      TraceValue value{std::string(param.name), word, {}};
      switch (param.kind) {
        case Hex: value.text = Hex32(word); break;
        case Number: value.text = std::to_string(word); break;
        case Ascii: value.text = AsciiText(memory, word, &format); break;
        default: value.text = Named(word); break;
      }
      event.arguments.push_back(std::move(value));
    }
    // Words 0 and 1 are the error level and the format, and the variable arguments start at word
    // 2: of five words, three go to PackedValues. Without a format there is no telling how to read
    // them.
    if (row.routine == sim::Routine::DebugPrint && arguments.size() > 2 && arguments[1] != 0) {
      for (TraceValue &value : PackedValues(memory, format, arguments.subspan(2))) {
        event.arguments.push_back(std::move(value));
      }
    }
    // The arguments are already in the event; emptying the span keeps the general loop below from
    // adding them a second time.
    arguments = {};
  }
  for (size_t index = 0; index < arguments.size(); ++index) {
    TraceValue value;
    value.name = index < names.size() ? std::string(names[index]) : "";
    value.word = arguments[index];
    value.text = Named(arguments[index]);
    event.arguments.push_back(std::move(value));
  }
  // Copied out first, because the event is moved into the list before code_ needs these values.
  const TraceEvent::Role role = event.role;
  const unsigned notification = event.notification;
  const TraceEvent::Returns returns = event.returns;
  const bool kept = Record(std::move(event));
  // Pushed even when the event was dropped, so that leaving still finds its partner and depths
  // stay right. The height of services_ is noted for LeaveInnermost to return to.
  code_.push_back({kept ? std::optional(events_.size() - 1) : std::nullopt, role, notification, returns,
                   services_.size(), function});
}

// Closes the routine that ended. No status means it did not return: if callback B was running
// inside A when a fault ended A, B gets a Leave event first and then A, both without a status. The
// loop keeps the last entry of code_ for the call that follows it.
void ServiceTrace::OnLeave(uint32_t function, std::optional<uint32_t> status) {
  // A fault ends the platform's call: the callbacks it was inside, which a
  // service entered, did not return either.
  while (!status && code_.size() > 1 && code_.back().function != function) {
    LeaveInnermost(code_.back().function, std::nullopt);
  }
  LeaveInnermost(function, status);
}

// Writes the Leave event for the top of code_, taking over the role, notification and kind of
// result noted on entry. With code_ empty the event is still written, without them.
void ServiceTrace::LeaveInnermost(uint32_t function, std::optional<uint32_t> status) {
  TraceEvent event;
  event.kind = TraceEvent::Kind::Leave;
  event.function = function;
  event.functionLocation = Locate(function, &event.image);
  event.status = status;
  if (!code_.empty()) {
    event.role = code_.back().role;
    event.notification = code_.back().notification;
    event.returns = code_.back().returns;
    // A fault inside leaves the services it called unfinished.
    services_.resize(std::min(services_.size(), code_.back().services));
    // Popped before the depth is computed, so that the Leave event has the same depth as its Enter
    // event. The minimum above means services_ can shrink to the noted height but never grow with
    // empty entries.
    code_.pop_back();
  }
  event.depth = unsigned(code_.size() + services_.size());
  Record(std::move(event));
}

// Fills in what the three dispatcher events share; the caller adds the rest before recording.
TraceEvent ServiceTrace::DispatcherEvent(TraceEvent::Kind kind, unsigned pass, const std::string &peim) const {
  TraceEvent event;
  event.kind = kind;
  event.depth = unsigned(code_.size() + services_.size());
  event.pass = pass;
  event.peim = peim;
  return event;
}

void ServiceTrace::OnPass(unsigned pass) { Record(DispatcherEvent(TraceEvent::Kind::Pass, pass, "")); }

void ServiceTrace::OnDispatch(unsigned pass, const std::string &peim, const std::optional<support::Guid> &file,
                              uint32_t fileHandle, uint32_t entryPoint) {
  TraceEvent event = DispatcherEvent(TraceEvent::Kind::Dispatch, pass, peim);
  event.file = file;
  event.fileHandle = fileHandle;
  // Remembered whether or not the event is kept, since OnEnter needs it to recognise the code that
  // is entered next.
  dispatchedEntry_ = entryPoint;
  Record(std::move(event));
}

void ServiceTrace::OnWaiting(unsigned pass, const std::string &peim, const std::string &falseTerm) {
  TraceEvent event = DispatcherEvent(TraceEvent::Kind::Waiting, pass, peim);
  event.falseTerm = falseTerm;
  Record(std::move(event));
}

// Describes the call from its argument words as they stand before the service has run. What the
// service writes is added by OnServiceReturn, which relies on the arguments being stored one per
// word and in table order.
void ServiceTrace::OnServiceCall(sim::Service service, uint32_t returnAddress, std::span<const uint32_t> arguments) {
  const support::GuestMemory &memory = platform_.Memory();
  const ServiceParams &row = ServiceParamTable[size_t(service)];
  TraceEvent event;
  event.kind = TraceEvent::Kind::Service;
  event.depth = unsigned(code_.size() + services_.size());
  event.service = service;
  event.callSite = returnAddress;
  event.callSiteLocation = Locate(returnAddress, &event.image);
  for (size_t index = 0; index < arguments.size() && index < sim::ArgumentWords(service); ++index) {
    const ParamInfo &param = row.params[index];
    const uint32_t word = arguments[index];
    TraceValue value{std::string(param.name), word, {}};
    switch (param.kind) {
      // At the call the targets of Out and OutBuffer do not yet hold the service's answer, so the
      // pointer alone is shown.
      case Pointer:
      case Out:
      case OutBuffer: value.text = Named(word); break;
      case Number: value.text = std::to_string(word); break;
      case Wide: {
        // Joins the low word with the next one: 0x80000000 followed by 1 is 0x180000000. The high
        // word is widened before the shift, because shifting a 32-bit value by 32 is undefined. A
        // missing high word counts as 0.
        const uint64_t wide = word | uint64_t(index + 1 < arguments.size() ? arguments[index + 1] : 0) << 32;
        // The low half loses its own 0x prefix when it follows the high half, so that the two read
        // as one number.
        value.text = wide >> 32 == 0 ? Hex32(uint32_t(wide))
                                      : "0x" + support::HexNumber(uint32_t(wide >> 32)) + Hex32(uint32_t(wide)).substr(2);
        break;
      }
      // The text stays empty, but the entry is still added, to keep argument indexes equal to word
      // indexes.
      case WideHigh: break;
      case Hex: value.text = Hex32(word); break;
      case Guid: value.text = GuidText(memory, word); break;
      // The size the caller offers; the service may overwrite it before OnServiceReturn reads the
      // same word again.
      case InOutSize: value.text = WordAt(memory, word, true); break;
      case Ascii: value.text = AsciiText(memory, word); break;
      case Name: {
        if (word == 0) {
          value.text = "null";
          break;
        }
        const decoder::GuestValue name = decoder::ReadUtf16String({&memory, decoder::GuestView::Extent::Whole}, word, MaxNameCharacters);
        value.text = "L\"" + support::Printable(name.text, support::LineBreaks::Escape) + "\"" + name.mark;
        break;
      }
      case Descriptor:
      case DescriptorList: {
        value.text = Named(word);
        // A null list skips the loop and is shown as null alone.
        for (unsigned entry = 0; word != 0; ++entry) {
          if (entry == MaxDescriptors) {
            value.text += ", ...]";
            break;
          }
          // Entries lie one after another, with flags, GUID pointer and data pointer at offsets 0,
          // 4 and 8.
          const uint32_t at = word + sim::abi::DescriptorSize * entry;
          const auto flags = ReadWord(memory, at), guid = ReadWord(memory, at + 4), pointer = ReadWord(memory, at + 8);
          if (!flags || !guid || !pointer) {
            // The first entry opens the bracket, so a failure there has none to close, while a
            // later one must close it.
            value.text += entry == 0 ? " <unreadable>" : ", <unreadable>]";
            break;
          }
          using namespace sim::abi;
          // The end flag is cleared before comparing; otherwise the last entry of a list would
          // match none of the known types. An unknown type is shown with its full flags.
          const uint32_t type = *flags & ~DescriptorTerminateList;
          const std::string what = type == DescriptorPpi              ? "ppi"
                                   : type == DescriptorNotifyCallback ? "callback"
                                   : type == DescriptorNotifyDispatch ? "dispatch"
                                                                      : "flags " + Hex32(*flags);
          value.text += std::string(entry == 0 ? " [" : ", ") + what + " " + GuidText(memory, *guid) + " " +
                        Named(*pointer);
          // A single descriptor ends after one entry whether or not it has the end flag, as what
          // follows it in memory is no part of the argument.
          if ((*flags & DescriptorTerminateList) != 0 || param.kind == Descriptor) {
            value.text += "]";
            break;
          }
        }
        break;
      }
      case StatusCodeData: {
        value.text = Named(word);
        uint8_t header[support::StatusCodeDataHeaderSize];
        if (word != 0 && memory.Read(word, header, sizeof header)) {
          // The header is two 16-bit sizes at offsets 0 and 2 and the GUID at 4, so it must be at
          // least 20 bytes long for these reads to have a value.
          const support::Guid type = *support::GuidAt(header, 4);
          value.text += " [HeaderSize " + std::to_string(*support::ReadLe16(header, 0)) + ", Size " +
                        std::to_string(*support::ReadLe16(header, 2)) + ", Type " +
                        std::string(support::GuidName(type).value_or(support::FormatGuid(type))) + "]";
        }
        break;
      }
    }
    event.arguments.push_back(std::move(value));
  }
  const bool kept = Record(std::move(event));
  // A dropped call is pushed as an empty entry. Without it the call's return would pop the entry
  // of the service around it.
  services_.push_back(kept ? std::optional(events_.size() - 1) : std::nullopt);
}

void ServiceTrace::OnUndescribedAccess(const std::string &note) {
  TraceEvent event;
  event.kind = TraceEvent::Kind::Note;
  event.depth = unsigned(code_.size() + services_.size());
  event.note = note;
  Record(std::move(event));
}

// Completes the event of the innermost open call. Its entry is popped before the other checks, so
// a dropped event or one for a different service still leaves the stack balanced.
void ServiceTrace::OnServiceReturn(sim::Service service, uint32_t status) {
  if (services_.empty()) return;
  const std::optional<size_t> open = services_.back();
  services_.pop_back();
  if (!open) return;
  // A reference into the list holds only while nothing is appended, and nothing is recorded from
  // here on.
  TraceEvent &event = events_[*open];
  if (event.service != service) return;
  event.status = status;
  // The number of events recorded between call and return: with the call at index 4 and eight
  // events in the list, the three at 5 to 7 happened inside it.
  event.inner = events_.size() - 1 - *open;
  // After an error the status is all that is added; the out-pointers are not read.
  if (support::efi::IsError(status)) return;
  // What the service handed back through its out-pointers.
  const support::GuestMemory &memory = platform_.Memory();
  const ServiceParams &row = ServiceParamTable[size_t(service)];
  // Set by an InOutSize argument and used by a later OutBuffer, so the size must come before its
  // buffer in the table, as it does for GetVariable.
  std::optional<uint32_t> size;
  for (size_t index = 0; index < event.arguments.size(); ++index) {
    const TraceValue &argument = event.arguments[index];
    TraceValue result{argument.name, argument.word, {}};
    switch (row.params[index].kind) {
      case Out:
        // Moves on to the next argument without a result, since a null pointer received nothing.
        if (argument.word == 0) continue;
        result.text = WordAt(memory, argument.word);
        break;
      case InOutSize:
        size = ReadWord(memory, argument.word);
        if (!size) continue;
        result.text = "[" + std::to_string(*size) + "]";
        break;
      case OutBuffer: {
        // Without a readable size there is no telling how much of the buffer was filled, so it is
        // left out.
        if (argument.word == 0 || !size) continue;
        // Long data is cut: a size of 100 shows 64 bytes followed by dots, while the size's own
        // result still says 100.
        std::vector<uint8_t> bytes(std::min(*size, MaxBufferBytes));
        if (!memory.Read(argument.word, bytes.data(), uint32_t(bytes.size()))) continue;
        result.text = "[" + support::HexBytes(bytes, " ") + (*size > MaxBufferBytes ? " ..." : "") + "]";
        break;
      }
      // Inputs do not change meaning on return, so they add no result.
      default: continue;
    }
    event.results.push_back(std::move(result));
  }
}

}  // namespace diagnostics
