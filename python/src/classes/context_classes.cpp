// Actor, Causality and ExecutionAttribution: the context of an event.
#include "python/src/classes/data_class.h"
#include "python/src/classes/event_classes.h"
#include "python/src/convert/generated_id.h"
#include "python/src/enums/event_enums.h"

namespace revizer::python {
namespace {

using event::Actor;
using event::Causality;
using event::ExecutionAttribution;

// Actor(id="u", actor_type=ActorType.HUMAN)
PyObject* actor_repr(const Actor& actor) {
  // The actor type goes through member(), so it shows as the enum member, such as ActorType.HUMAN,
  // not as a string.
  return ReprText("Actor").quoted("id", actor.id).member("actor_type", actor.actor_type).finish();
}

// Both rows are positional with no default, so Actor("u", ActorType.HUMAN) is the plain call. Both
// arguments are needed.
constexpr auto kActor = describe<ActorClass>({.name = "Actor", .doc = "Who triggered the event.", .repr = &actor_repr},
                                             pos<arg::Text>("id", &Actor::id).stub_doc("The actor's identifier."),
                                             pos<arg::Enum<ActorType>>("actor_type", &Actor::actor_type)
                                                 .stub_doc("What kind of actor this is: human, agent, system or policy."));

// Actor.human(id) and its three siblings.
template <event::ActorType Type>
PyObject* actor_of(std::string id) {
  // The actor type is a template argument, so each of the four factories is its own instantiation
  // with its type fixed at compile time. The id string is moved into the new record, and
  // create_object wraps it in a fresh Python Actor.
  return create_object<ActorClass>(Actor{std::move(id), Type});
}
// The "name(id)\n--\n\n" head follows CPython's text-signature form: Python reads the signature
// (id) from it, and the rest after the blank line is the doc.
constexpr auto kHuman = signature("Actor", "human", "human(id)\n--\n\nCreate a human actor.", pos("id"));
constexpr auto kAgent = signature("Actor", "agent", "agent(id)\n--\n\nCreate an agent actor.", pos("id"));
constexpr auto kSystem = signature("Actor", "system", "system(id)\n--\n\nCreate a system actor.", pos("id"));
constexpr auto kPolicy = signature("Actor", "policy", "policy(id)\n--\n\nCreate a policy actor.", pos("id"));

// Causality(correlation_id="corr-..."): the other ids are not shown.
PyObject* causality_repr(const Causality& causality) {
  // Only correlation_id is shown. Two Causality objects that differ only in causation_id or
  // parent_id give the same repr, though == tells them apart.
  return ReprText("Causality").quoted("correlation_id", causality.correlation_id).finish();
}

// correlation_id is a GeneratedId: when it is left out or None, a new id starting with
// kCorrelationIdPrefix is made. The other two stay None unless given.
constexpr auto kCausality = describe<CausalityClass>(
    {.name = "Causality", .doc = "Event causation chain.", .repr = &causality_repr},
    kw<arg::GeneratedId<kCorrelationIdPrefix>>("correlation_id", &Causality::correlation_id, "None")
        .stub_doc("The identifier that ties the events of one flow together (generated when not given)."),
    kw<arg::Opt<arg::Text>>("causation_id", &Causality::causation_id, "None")
        .stub_doc("The identifier of the event that caused this one, or None."),
    kw<arg::Opt<arg::Text>>("parent_id", &Causality::parent_id, "None")
        .stub_doc("The identifier of the parent event, or None."));

// ExecutionAttribution(agent_name="a", agent_path=["p", "q"])
PyObject* execution_repr(const ExecutionAttribution& execution) {
  // agent_path is written as a list of quoted texts, root first, as ["p", "q"]; an empty path
  // shows as an empty list.
  return ReprText("ExecutionAttribution")
      .quoted("agent_name", execution.agent_name)
      .texts("agent_path", execution.agent_path)
      .finish();
}

// agent_name is a keyword with no default text. agent_path is an OptList, so leaving it out or
// passing None both give an empty path.
constexpr auto kExecutionAttribution = describe<ExecutionAttributionClass>(
    {.name = "ExecutionAttribution",
     .doc = "Observational identity of the child agent executing an event.",
     .repr = &execution_repr},
    kw<arg::Text>("agent_name", &ExecutionAttribution::agent_name)
        .stub_doc("The name of the (child) agent that executed the event."),
    kw<arg::OptList<arg::Text>>("agent_path", &ExecutionAttribution::agent_path, "None")
        .stub_doc("The names of the agents from the root down to the executing one."));

}  // namespace

template <>
const ClassDef& ActorClass::def() {
  // The four factories differ only in their template argument. Since a hand-written member has no
  // type the binding can read, each gets a typed stub line written beside it; keep the method list
  // and the stub text in step. These methods are placed before the generic to_dict and from_dict.
  return data_class<kActor>({.methods = {
                                 static_method<kHuman, &actor_of<event::ActorType::Human>, arg::Text>(),
                                 static_method<kAgent, &actor_of<event::ActorType::Agent>, arg::Text>(),
                                 static_method<kSystem, &actor_of<event::ActorType::System>, arg::Text>(),
                                 static_method<kPolicy, &actor_of<event::ActorType::Policy>, arg::Text>(),
                             },
                             .stub =
                                 "    @staticmethod\n    def human(id: str) -> Actor: ...\n"
                                 "    @staticmethod\n    def agent(id: str) -> Actor: ...\n"
                                 "    @staticmethod\n    def system(id: str) -> Actor: ...\n"
                                 "    @staticmethod\n    def policy(id: str) -> Actor: ...\n"});
}

// Causality uses the generic table alone: id generation happens in the row binding, not in a
// hand-written member.
template <>
const ClassDef& CausalityClass::def() {
  // data_class caches this ClassDef on first use.
  return data_class<kCausality>();
}

// ExecutionAttribution likewise takes only the generic members.
template <>
const ClassDef& ExecutionAttributionClass::def() {
  // No option is switched off, so from_dict and the comparison are generated for it.
  return data_class<kExecutionAttribution>();
}

}  // namespace revizer::python
