// The service trace of the shipped image: the order of its calls into the
// platform for each way the platform can boot it, what the arguments say,
// that every call site is a return address right after a call, and the
// bound on what a run keeps.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Diagnostics/Disassembler.h"
#include "Diagnostics/ServiceTrace.h"
#include "Tests/Diagnostics/DiagnosticsFixture.h"
#include "SimPlatform/Boot.h"
#include "Tests/Common/TinyGuests.h"
#include "Support/HexText.h"
#include "Tests/Common/EfiStatusValues.h"

namespace {

using diagnostics::TraceEvent;
using namespace teststatus;

// One word per event: "entry(", "notification1(", "call(" for the code the
// platform enters and ")" when it returns; the PI name of each service,
// with "!" after an error status and "{...}" around what ran inside it.
std::string Shape(const std::vector<TraceEvent> &events) {
  std::string shape;
  std::vector<size_t> closes;
  for (size_t index = 0; index < events.size(); ++index) {
    const TraceEvent &event = events[index];
    const bool leave = event.kind == TraceEvent::Kind::Leave;
    if (!shape.empty() && shape.back() != '(' && shape.back() != '{' && !leave) shape += ' ';
    switch (event.kind) {
      case TraceEvent::Kind::Enter:
        shape += event.role == TraceEvent::Role::EntryPoint     ? "entry("
                 : event.role == TraceEvent::Role::Notification ? "notification" + std::to_string(event.notification) + "("
                                                                : "call(";
        break;
      case TraceEvent::Kind::Leave: shape += ")"; break;
      case TraceEvent::Kind::Service:
        shape += diagnostics::ServicePiName(event.service);
        if (event.status && (*event.status & 0x80000000u)) shape += "!";
        if (event.inner != 0) shape += "{", closes.push_back(index + event.inner);
        break;
      case TraceEvent::Kind::Pass: shape += "pass" + std::to_string(event.pass); break;
      case TraceEvent::Kind::Dispatch: shape += "dispatch:" + event.peim; break;
      case TraceEvent::Kind::Waiting: shape += "waiting:" + event.peim; break;
      case TraceEvent::Kind::Note: shape += "note"; break;
    }
    while (!closes.empty() && closes.back() == index) shape += "}", closes.pop_back();
  }
  return shape;
}

struct OrderCase {
  const char *name;
  sim::BootOptions options;
  const char *shape;
};

sim::BootOptions With(void (*change)(sim::BootOptions &)) {
  sim::BootOptions options;
  change(options);
  return options;
}

// The entry point registers the notification and returns; each firing
// locates the PPI, reads the variable and builds the HOB, and stops at the
// first error. A PPI installed before dispatch fires inside NotifyPpi.
const OrderCase OrderCases[] = {
    {"Default", {}, "entry(NotifyPpi) notification1(LocatePpi GetVariable CreateHob)"},
    {"FiresThreeTimes", With([](auto &o) { o.fire = 3; }),
     "entry(NotifyPpi) notification1(LocatePpi GetVariable CreateHob) notification2(LocatePpi GetVariable "
     "CreateHob) notification3(LocatePpi GetVariable CreateHob)"},
    {"PpiBeforeDispatch", With([](auto &o) { o.ppi = sim::PpiTiming::Before; }),
     "entry(NotifyPpi{notification1(LocatePpi GetVariable CreateHob)})"},
    {"PpiNever", With([](auto &o) { o.ppi = sim::PpiTiming::Never; }), "entry(NotifyPpi)"},
    {"MissingVariable", With([](auto &o) { o.efiDebug = {std::nullopt}; }),
     "entry(NotifyPpi) notification1(LocatePpi GetVariable!)"},
    {"LocatePpiError", With([](auto &o) { o.inject = {{sim::Service::LocatePpi, NotFound}}; }),
     "entry(NotifyPpi) notification1(LocatePpi!)"},
    {"NotifyPpiError", With([](auto &o) { o.inject = {{sim::Service::NotifyPpi, DeviceError}}; }),
     "entry(NotifyPpi!)"},
    {"CreateHobErrorAsserts", With([](auto &o) { o.inject = {{sim::Service::CreateHob, OutOfResources}}; }),
     "entry(NotifyPpi) notification1(LocatePpi GetVariable CreateHob! ReportStatusCode)"},
};

class TraceOrder : public diagnosticstest::ShippedImageRun, public testing::WithParamInterface<OrderCase> {};

TEST_P(TraceOrder, FollowsTheModulesOrderOfCalls) {
  const OrderCase &c = GetParam();
  ASSERT_TRUE(engine_);
  diagnostics::ServiceTrace trace(engine_->Platform(), *image_, engine_->EntryPoint());
  engine_->AddObserver(trace);
  sim::Boot(*engine_, c.options);
  engine_->RemoveObserver(trace);
  ASSERT_FALSE(engine_->LastFault());
  EXPECT_EQ(Shape(trace.Events()), c.shape);
}

INSTANTIATE_TEST_SUITE_P(Boots, TraceOrder, testing::ValuesIn(OrderCases),
                         [](const auto &info) { return std::string(info.param.name); });

const TraceEvent *FindService(const std::vector<TraceEvent> &events, sim::Service service) {
  for (const TraceEvent &event : events) {
    if (event.kind == TraceEvent::Kind::Service && event.service == service) return &event;
  }
  return nullptr;
}

std::string Text(const std::vector<diagnostics::TraceValue> &values, const std::string &name) {
  for (const auto &value : values) {
    if (value.name == name) return value.text;
  }
  return "<no " + name + ">";
}

class TraceDetail : public diagnosticstest::ShippedImageRun {};

// What the callback passes and gets back, in the PI names of the services'
// parameters.
TEST_F(TraceDetail, ArgumentsAndResultsAreDecoded) {
  ASSERT_TRUE(engine_);
  diagnostics::ServiceTrace trace(engine_->Platform(), *image_, engine_->EntryPoint());
  engine_->AddObserver(trace);
  sim::BootOptions options;
  options.efiDebug = {std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}};
  sim::Boot(*engine_, options);
  engine_->RemoveObserver(trace);
  const auto &events = trace.Events();

  const TraceEvent *locate = FindService(events, sim::Service::LocatePpi);
  ASSERT_TRUE(locate);
  EXPECT_EQ(Text(locate->arguments, "Guid"), "EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID");
  EXPECT_EQ(Text(locate->arguments, "Instance"), "0");
  EXPECT_EQ(Text(locate->arguments, "PpiDescriptor"), "null");
  EXPECT_EQ(Text(locate->results, "Ppi"), support::Hex32(engine_->Platform().VariablePpi(0)).insert(0, "[") + "]");

  const TraceEvent *get = FindService(events, sim::Service::GetVariable);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 0u);
  EXPECT_EQ(Text(get->arguments, "This"), support::Hex32(engine_->Platform().VariablePpi(0)));
  EXPECT_EQ(Text(get->arguments, "VariableName"), "L\"EFIDebug\"");
  EXPECT_EQ(Text(get->arguments, "VariableGuid"), "DebugLevelVariableGuid");
  EXPECT_EQ(Text(get->arguments, "Attributes"), "null");
  EXPECT_EQ(Text(get->arguments, "DataSize"), "[8]");
  EXPECT_EQ(Text(get->results, "DataSize"), "[8]");
  EXPECT_EQ(Text(get->results, "Data"), "[01 02 03 04 05 06 07 08]");

  const TraceEvent *create = FindService(events, sim::Service::CreateHob);
  ASSERT_TRUE(create);
  EXPECT_EQ(Text(create->arguments, "Type"), "4");     // EFI_HOB_TYPE_GUID_EXTENSION
  EXPECT_EQ(Text(create->arguments, "Length"), "32");  // 24-byte header + 8 bytes
  // The new HOB follows the 56-byte PHIT HOB.
  EXPECT_EQ(Text(create->results, "Hob"), "[" + support::Hex32(engine_->Platform().HobListStart() + 56) + "]");

  const TraceEvent &entry = events.front();
  ASSERT_EQ(entry.kind, TraceEvent::Kind::Enter);
  ASSERT_TRUE(entry.functionLocation);
  EXPECT_EQ(entry.functionLocation->symbol, "DebugLevelPeimEntry");
  EXPECT_EQ(entry.arguments.at(1).word, engine_->Platform().PeiServices());

  // The entry point registers the notification; the callback makes the
  // other calls, CreateHob through the kit's BuildGuidDataHob (which the
  // link may have inlined into it).
  const auto from = [&](sim::Service service) {
    const TraceEvent *event = FindService(events, service);
    return event && event->callSiteLocation ? event->callSiteLocation->symbol : "<none>";
  };
  EXPECT_EQ(from(sim::Service::NotifyPpi).rfind("DebugLevelPeimEntry+0x", 0), 0u) << from(sim::Service::NotifyPpi);
  for (sim::Service service : {sim::Service::LocatePpi, sim::Service::GetVariable}) {
    EXPECT_EQ(from(service).rfind("OnReadOnlyVariable2Installed+0x", 0), 0u) << from(service);
  }
  EXPECT_TRUE(from(sim::Service::CreateHob).rfind("OnReadOnlyVariable2Installed+0x", 0) == 0 ||
              from(sim::Service::CreateHob).rfind("BuildGuidDataHob+0x", 0) == 0)
      << from(sim::Service::CreateHob);
  const TraceEvent *notification = &events[3];
  ASSERT_EQ(notification->role, TraceEvent::Role::Notification);
  EXPECT_EQ(notification->functionLocation->symbol, "OnReadOnlyVariable2Installed");
  EXPECT_EQ(notification->arguments.at(1).text.substr(11), "ReadOnlyVariable2Notify");
}

// A call site is the return address of the call into the service: the
// instruction that ends there is a call.
TEST_F(TraceDetail, EveryCallSiteFollowsACall) {
  ASSERT_TRUE(engine_);
  diagnostics::ServiceTrace trace(engine_->Platform(), *image_, engine_->EntryPoint());
  engine_->AddObserver(trace);
  sim::BootOptions options;
  options.inject = {{sim::Service::CreateHob, OutOfResources}};  // DebugAssert's ReportStatusCode too
  sim::Boot(*engine_, options);
  engine_->RemoveObserver(trace);
  size_t services = 0;
  for (const TraceEvent &event : trace.Events()) {
    if (event.kind != TraceEvent::Kind::Service) continue;
    ++services;
    ASSERT_TRUE(event.callSiteLocation) << diagnostics::ServicePiName(event.service);
    bool afterCall = false;
    for (uint32_t length = 2; length <= 7 && !afterCall; ++length) {
      uint8_t bytes[7];
      if (!engine_->Platform().Memory().Read(event.callSite - length, bytes, length)) continue;
      const auto instruction = diagnostics::Disassemble(std::span(bytes, length), event.callSite - length);
      afterCall = instruction && instruction->bytes.size() == length && instruction->text.rfind("call", 0) == 0;
    }
    EXPECT_TRUE(afterCall) << diagnostics::ServicePiName(event.service) << " from "
                           << event.callSiteLocation->Describe();
  }
  EXPECT_EQ(services, 5u);
}

// A guest that calls a service in a loop until its budget runs out keeps
// only the bounded number of events, and says how many it left out.
TEST(TraceBound, ARunKeepsAtMostMaxEvents) {
  tiny::Code code;
  code.Bytes({0x8B, 0x44, 0x24, 0x08, 0x8B, 0x00})  // mov eax, [esp+8]; mov eax, [eax]: the services table
      .Label("loop")
      .Bytes({0x6A, 0x00, 0x6A, 0x00})          // push 0; push 0
      .Bytes({0xFF, 0x50, 0x2C})                // call [eax+44]: SetBootMode
      .Bytes({0x83, 0xC4, 0x08})                // add esp, 8
      .Bytes({0x8B, 0x44, 0x24, 0x08, 0x8B, 0x00})
      .Bytes({0xEB, 0xEE});                     // jmp loop
  const pe::Image image = emutest::Parsed(tiny::Build(code.Build()));
  auto engine = emutest::EngineFor(image, emutest::BudgetOnly(200'000));
  ASSERT_TRUE(engine);
  const diagnostics::LoadedImage loaded(image, engine->LoadBase(), diagnostics::SymbolTable::FromExports(image));
  diagnostics::ServiceTrace trace(engine->Platform(), loaded, engine->EntryPoint());
  engine->AddObserver(trace);
  sim::Boot(*engine, {});
  engine->RemoveObserver(trace);
  ASSERT_TRUE(engine->LastFault());
  EXPECT_EQ(engine->LastFault()->kind, emu::FaultKind::InstructionBudgetExhausted);
  EXPECT_EQ(trace.Events().size(), 10'000u);  // the bound a run keeps
  // 200,000 instructions, 8 a round with the service's `ret`: every call
  // past the bound is counted.
  EXPECT_GT(trace.Dropped(), 200'000u / 8 - 10'000u - 10);
}

}  // namespace
