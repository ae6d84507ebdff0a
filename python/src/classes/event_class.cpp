// Event: "Event envelope wrapping a trajectory event with metadata."
#include "python/src/classes/event_classes.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/event/envelope_decoding.h"
#include "model/event/timestamp.h"
#include "model/json/record_text.h"
#include "model/json/writer.h"
#include "python/src/classes/agent_classes.h"
#include "python/src/classes/data_class.h"
#include "python/src/classes/event_envelope.h"
#include "python/src/classes/result_classes.h"
#include "python/src/classes/scan_classes.h"
#include "python/src/convert/generated_id.h"
#include "core/provider_call_id.h"

namespace revizer::python {

namespace {

using event::Event;
using event::TrajectoryEvent;

// --- the payload given to the constructor ----------------------------------

// Copies the record of `object` into `out` when it is a `Payload` object.
template <class Category, class Payload>
bool take_payload(PyObject* object, TrajectoryEvent& out) {
  // downcast returns null when the object is not of this payload's class, and this taker then
  // declines with false. No Python error is left set, so the next taker can test the same object.
  Instance<DataClass<Payload>>* payload = downcast<DataClass<Payload>>(object);
  if (payload == nullptr) return false;
  // This sets the outer variant to Category, built in place with Payload as the inner alternative,
  // from the Python object's record. The event holds its own record afterwards, so changing the
  // passed object later does not reach the event.
  out.emplace<Category>(std::in_place_type<Payload>, payload->record);
  return true;
}

// A payload class the constructor takes: its test, and its type in the stubs.
struct PayloadTaker {
  // Tries to fill the event from one Python object; false means the object is not this payload's
  // class.
  bool (*take)(PyObject*, TrajectoryEvent&);
  // Gives the payload's type as written in the stubs, such as its class name.
  std::string (*annotate)();
};

// Pairs a payload's take test with its stub annotation. The Category argument picks the outer
// variant alternative it lands in.
template <class Category, class Payload>
constexpr PayloadTaker taker() {
  return {&take_payload<Category, Payload>, &value_annotation<Payload>};
}

// The payload classes the constructor takes, in the order it tests them.
// Scanned is not among them: only decoding makes such an event.
constexpr std::array<PayloadTaker, 18> kPayloadTakers{
    taker<event::Action, event::ToolCall>(),
    taker<event::Action, event::ShellCommand>(),
    taker<event::Action, event::WebFetch>(),
    taker<event::Action, event::FileOperation>(),
    taker<event::Observation, event::Prompt>(),
    taker<event::Observation, event::Thought>(),
    taker<event::Observation, event::ToolOutput>(),
    taker<event::Observation, event::ShellCommandOutput>(),
    taker<event::Observation, event::WebFetchOutput>(),
    taker<event::Observation, event::FileOperationResult>(),
    taker<event::Control, event::Started>(),
    taker<event::Control, event::Completed>(),
    taker<event::Control, event::Failed>(),
    taker<event::Control, event::Terminated>(),
    taker<event::Control, event::Suspended>(),
    taker<event::Control, event::Resumed>(),
    taker<event::Control, result::Adjudicated>(),
    taker<event::State, event::Snapshot>(),
};

// The stubs' type of what the property reads: any payload of any category,
// each of its own class (event_property visits both levels), written as the
// name of those the constructor takes (EventPayload) and the rest.
struct ReadPayload {};

}  // namespace

// One annotation for each taker, in table order. The list therefore has the same 18 entries as
// kPayloadTakers, in the order the constructor tests them.
std::vector<std::string> event_payload_classes() {
  std::vector<std::string> out;
  for (const PayloadTaker& taker : kPayloadTakers) out.push_back(taker.annotate());
  return out;
}

template <>
struct ValueAnnotation<ReadPayload> {
  // Starts with the EventPayload name, which stands for the classes the constructor takes. It then
  // appends " | " and each payload of every category that is not one of them. A Scanned payload,
  // which only decoding makes, is added this way.
  static std::string text() {
    std::string out = "EventPayload";
    // Compares against each taker's annotation. With 18 takers, this is a linear scan for every
    // alternative, run only when the stub text is built.
    const auto taken = [](const std::string& annotation) {
      for (const PayloadTaker& taker : kPayloadTakers)
        if (taker.annotate() == annotation) return true;
      return false;
    };
    const auto each = [&]<class Category>(std::type_identity<Category>) {
      // The inner callback returns an empty string, so whatever alternatives_annotation builds
      // from its results is not used. The work is the appending to out.
      return alternatives_annotation<Category>([&]<class A>(std::type_identity<A>) {
        const std::string annotation = value_annotation<A>();
        if (!taken(annotation)) out += " | " + annotation;
        return std::string();
      });
    };
    // Visits each category of TrajectoryEvent and, within it, each payload class. The order of the
    // appended names follows the variants' alternative order.
    alternatives_annotation<TrajectoryEvent>(each);
    return out;
  }
};

namespace {

// The message lists the 18 classes in the same order as kPayloadTakers. It is plain text, so a
// change to that table has to be made here too.
[[gnu::cold]] bool payload_type_error() {
  PyErr_SetString(PyExc_TypeError,
                  "event must be one of: ToolCall, ShellCommand, WebFetch, FileOperation, Prompt, Thought, "
                  "ToolOutput, ShellCommandOutput, WebFetchOutput, FileOperationResult, Started, Completed, Failed, "
                  "Terminated, Suspended, Resumed, Adjudicated, Snapshot");
  // Returns false so the caller can write return payload_type_error() and stop construction with
  // the TypeError set.
  return false;
}

// Builds the message as prefix then detail, such as "Invalid timestamp: " followed by the parse
// error, and raises it as a ValueError.
[[gnu::cold]] bool value_error(std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text.append(detail);
  set_error_text(PyExc_ValueError, text);
  // False, so a caller can return it directly and end construction with the error set.
  return false;
}

// --- construction ------------------------------------------------------------

// After binding, in this order: the payload, the defaults that depend on
// the agent, the provider call id, the timestamp. `raw` is dropped.
bool finish_event(Event& event, PyObject* payload, std::optional<event::Actor> actor,
                  std::optional<event::Causality> causality, std::optional<event::ExecutionAttribution> execution,
                  std::optional<std::string> provider_call_id, std::optional<std::string_view> timestamp,
                  std::optional<PyObject*>) {
  // Each taker is tried in table order, and the assignment in the condition keeps the first
  // success. An object that is not one of the 18 classes, such as a plain dict, fails every test
  // and raises the TypeError.
  bool taken = false;
  for (const PayloadTaker& taker : kPayloadTakers) {
    if ((taken = taker.take(payload, event.event))) break;
  }
  if (!taken) return payload_type_error();
  if (actor) {
    event.actor = std::move(*actor);
  } else {
    // The default actor is the event's own agent, typed Agent. This relies on the agent row being
    // bound before finish_event runs, so event.agent.id is filled.
    event.actor = event::Actor{event.agent.id, event::ActorType::Agent};
  }
  if (causality) {
    event.causality = std::move(*causality);
  } else if (!generate_into(event.causality.correlation_id, kCorrelationIdPrefix)) {
    return false;
  }
  // Moved as an optional, so None stays None and no attribution is made up.
  event.execution = std::move(execution);
  if (provider_call_id) {
    // A provider call id is checked only when given. A non-empty fault raises ValueError with
    // "Invalid provider_call_id: " and the fault text. A missing id leaves the member as it was.
    if (auto fault = core::provider_call_id_fault(*provider_call_id)) return value_error("Invalid provider_call_id: ", *fault);
    event.provider_call_id = std::move(provider_call_id);
  }
  if (timestamp) {
    // The text must be RFC 3339. A parse failure raises ValueError with the parser's message, and
    // nothing is stored.
    auto parsed = event::parse_rfc3339(*timestamp);
    if (!parsed) return value_error("Invalid timestamp: ", event::message(parsed.error()));
    event.timestamp = *parsed;
  } else {
    // With no timestamp, the event is stamped with the time of construction, not with the time the
    // event occurred.
    event.timestamp = event::Timestamp::now();
  }
  return true;
}

// --- properties ----------------------------------------------------------------

PyObject* timestamp_property(const Event& event) {
  // The stored time goes out as RFC 3339 text with a UTC offset, so the property gives a str, not
  // a datetime. This matches the "str" type in the stubs.
  return new_str(event::format_rfc3339_utc_offset(event.timestamp));
}

// A new object of the payload's own class.
PyObject* event_property(const Event& event) {
  // Two visits, first the category and then the payload inside it. py_value builds a new object on
  // each read, so changing the returned payload does not change the event, and two reads give two
  // distinct objects.
  return std::visit(
      [](const auto& category) {
        // py_value picks the Python class from the payload's C++ type, so the result is a Prompt,
        // a ToolCall and so on, not a generic wrapper.
        return std::visit([](const auto& payload) { return py_value(payload); }, category);
      },
      event.event);
}

// Names taken from the model, such as "action" or "observation", derived from which category the
// variant holds.
PyObject* category_property(const Event& event) { return new_str(event::event_category_name(event.event)); }
// The payload's type name, such as "tool_call", derived from the inner alternative.
PyObject* event_type_property(const Event& event) { return new_str(event::event_type_name(event.event)); }
// Shown last, after the members, in this order.
PyObject* execution_property(const Event& event) { return py_value(event.execution); }
// None when no provider call id was given, since the member is an optional.
PyObject* provider_call_id_property(const Event& event) { return py_value(event.provider_call_id); }

// Event(event_id="evt-...", category="action", event_type="tool_call")
PyObject* event_repr(const Event& event) {
  // Category and type are derived from the payload when repr runs. They always agree with the
  // event property.
  return ReprText("Event")
      .quoted("event_id", event.event_id)
      .quoted("category", event::event_category_name(event.event))
      .quoted("event_type", event::event_type_name(event.event))
      .finish();
}

// Rows with a member pointer bind straight into the record. The rows without one (event, actor,
// causality, execution, provider_call_id, timestamp, raw) are handed to finish_event in that
// order, matching its parameters after the event. Changing one list means changing the other.
// event_id is a GeneratedId with kEventIdPrefix. The prop rows only decide what reads back and in
// what order.
constexpr auto kEvent = describe<EventClass, &finish_event>(
    {.name = "Event",
     .doc = "Event envelope wrapping a trajectory event with metadata.",
     .repr = &event_repr,
     .strip_asset_content = true},
    prop("event_id", &Event::event_id).stub_doc("The event's identifier (generated when not given)."),
    prop("trajectory_id", &Event::trajectory_id).stub_doc("The trajectory the event belongs to."),
    pos<arg::Record<AgentClass>>("agent", &Event::agent).stub_doc("The agent the event is about."),
    pos<arg::Text>("trajectory_id", &Event::trajectory_id),
    pos<arg::Object>("event").type("EventPayload"),
    kw<arg::Opt<arg::Record<ActorClass>>>("actor", "None"),
    kw<arg::Opt<arg::Record<CausalityClass>>>("causality", "None"),
    kw<arg::Opt<arg::Record<ExecutionAttributionClass>>>("execution", "None"),
    kw<arg::Opt<arg::Text>>("provider_call_id", "None"),
    kw<arg::GeneratedId<kEventIdPrefix>>("event_id", &Event::event_id, "None"),
    kw<arg::Opt<arg::TextView>>("timestamp", "None"),
    kw<arg::Opt<arg::Object>>("raw", "None"),
    prop<&timestamp_property>("timestamp", &Event::timestamp)
        .stub_doc("When the event happened, as RFC 3339 text (now when not given).").type("str"),
    prop<&event_property>("event", &Event::event)
        .typed_as<ReadPayload>()
        .doc("The concrete event payload (ToolCall, Prompt, Started, etc.)."),
    prop<&category_property>("category", &Event::event)
        .type("str")
        .doc("Event category: \"action\", \"observation\", \"control\", or \"state\"."),
    prop<&event_type_property>("event_type", &Event::event)
        .type("str")
        .doc("Specific event type name, e.g. \"tool_call\", \"prompt\", \"started\"."),
    prop("actor", &Event::actor).stub_doc("Who triggered the event (the agent itself when not given)."),
    prop("causality", &Event::causality).stub_doc("The event's place in its causation chain."),
    prop<&execution_property>("execution")
        .stub_doc("The (child) agent that executed the event, or None.").typed_as<decltype(Event::execution)>(),
    prop<&provider_call_id_property>("provider_call_id")
        .stub_doc("The model provider's identifier of the call, or None.").typed_as<decltype(Event::provider_call_id)>());

// --- JSON text and dict forms ------------------------------------------------

// The text straight from the record, stripped as it is written, in a
// buffer each thread keeps between calls.
PyObject* to_json_impl(const Event& event) {
  // One buffer per thread, reused across calls, so calls from different threads do not share it.
  thread_local json::TextSink text;
  text.clear();  // keeps the buffer, unless a huge event made it huge
  // StripAssetContentText drops inline asset content while writing, so the text is stripped like
  // to_dict's output without building a JSON value first.
  json::write_text(event, text, core::StripAssetContentText{});
  // new_str builds the Python string from the view before the buffer is cleared on the next call.
  return new_str(text.view());
}

// The fast path reads a plain event dict straight into a fresh object. The result has three
// outcomes: an error (nullptr back), true (the filled object is returned) and false (the dict is
// not in the plain form). On false, the block ends, the Ref frees the partly filled object, and
// the general path below runs.
PyObject* from_dict_impl(PyObject* data) {
  {
    // Read straight into the new object's record: the common case moves
    // nothing. On anything else the object goes, and the general path runs.
    Ref object = Ref::steal(emplace_object<EventClass>(type_object_or_panic<EventClass>()));
    if (!object) return nullptr;
    auto read = read_plain_event_dict(data, instance<EventClass>(object.get())->record);
    if (!read) return nullptr;
    if (*read) return object.release();
  }
  // The general path turns the dict into a JSON value and decodes it as an envelope. A decoding
  // failure becomes a ValueError through envelope_value_error.
  auto value = py_to_json(data);
  if (!value) return nullptr;
  auto event = event::decode_event_envelope(std::move(*value));
  if (!event) {
    envelope_value_error(event.error());
    return nullptr;
  }
  // On success, the decoded event is moved into a new Python object.
  return create_object<EventClass>(std::move(*event));
}

// Unlike from_dict, there is no fallback: the text is read once into the new object's record. On
// failure the Ref frees that object and a ValueError is raised.
PyObject* from_json_impl(std::string_view text) {
  // Read into the new object's record: plain text moves nothing.
  Ref object = Ref::steal(emplace_object<EventClass>(type_object_or_panic<EventClass>()));
  if (!object) return nullptr;
  if (auto read = event::read_event_envelope(text, instance<EventClass>(object.get())->record); !read) {
    envelope_value_error(read.error());
    return nullptr;
  }
  return object.release();
}

// Text signatures in CPython's form, so Python shows from_dict(data) and from_json(json_str).
constexpr auto kFromDict = signature("Event", "from_dict", "from_dict(data)\n--\n\n", pos("data"));
constexpr auto kFromJson = signature("Event", "from_json", "from_json(json_str)\n--\n\n", pos("json_str"));

}  // namespace

// from_dict has no other path than normalising and decoding the JSON form.
constexpr DictForms kEventDictForms{&detail::to_dict_by_json<kEvent>, &from_dict_impl};

// Event builds its own cached ClassDef around the generic one. The static here and the one inside
// data_class<kEvent> are separate objects.
template <>
const ClassDef& EventClass::def() {
  static const ClassDef def = [] {
    // Listing to_dict_method here places the generic to_dict first, ahead of to_json. Because a
    // from_dict is listed, the class keeps this one instead of the generic from_dict.
    ClassDef made = data_class<kEvent>({.methods = {
                                            to_dict_method<kEvent>(),
                                            method<EventClass, &to_json_impl>("to_json", "to_json($self)\n--\n\n"),
                                            static_method<kFromDict, &from_dict_impl, arg::Object>(),
                                            static_method<kFromJson, &from_json_impl, arg::TextView>(),
                                        },
                                        .stub =
                                            "    def to_json(self) -> str:\n"
                                            "        \"\"\"The JSON text of the event, without inline asset content, as\n"
                                            "        `from_json` and RevizerClient's calls take it.\"\"\"\n"
                                            "        ...\n"
                                            "    @staticmethod\n"
                                            "    def from_json(json_str: str) -> Event:\n"
                                            "        \"\"\"An Event from its JSON text (what `to_json` gives).\n\n"
                                            "        Raises ValueError when the text is not JSON or does not describe an event.\"\"\"\n"
                                            "        ...\n"});
    // This replaces the generic dict forms on this copy only. Conversion from a dict then goes
    // through from_dict_impl, with its fast path and envelope decoding, rather than the plain JSON
    // read. The ClassDef cached by data_class<kEvent> keeps its own forms.
    made.dict_forms = &kEventDictForms;
    return made;
  }();
  // Every caller gets the same ClassDef, built on first use.
  return def;
}

}  // namespace revizer::python
