// RevizerClient: "gRPC client for the Tavimor Revizer Service." Three ways
// to connect (the blocking constructor, `connect` and `connect_default`),
// the two adjudication methods, and the small protocol methods.
#include "python/src/client/revizer_client.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/config/runtime_config.h"
#include "model/result/adjudicated.h"
#include "python/src/classes/result_classes.h"
#include "python/src/client/environment_access.h"
#include "python/src/client/event_coercion.h"
#include "python/src/client/exit_gate.h"
#include "python/src/client/future_bridge.h"
#include "python/src/client/interruptible_wait.h"
#include "revizer/client/adjudicates/event_adjudicates.h"
#include "revizer/client/connect/adjudicates_timeout.h"
#include "revizer/client/errors/adjudication_error.h"

namespace revizer::python {
namespace {

using client::AdjudicationError;
using client::RevizerClientError;
using client::RevizerGrpcClient;
using ClientRef = std::shared_ptr<const RevizerGrpcClient>;

// Message raised by the blocking constructor when neither its `token` argument nor the loaded
// configuration gives a token; it is passed with an empty prefix, so the text stands alone.
constexpr const char* kNoToken =
    "No token provided and TAVIMOR_API_TOKEN not set (checked TAVIMOR_API_TOKEN, TAVIMOR_TOKEN, and ~/.tavimor/env)";
// Message used by `connect_default_async` when the loaded configuration has no token; it goes
// through `connect_failed`, so the caller sees it after "Failed to connect: ".
constexpr const char* kNoDefaultToken = "TAVIMOR_API_TOKEN not set (checked TAVIMOR_API_TOKEN and ~/.tavimor/env)";

// Raises the whole text, an embedded NUL and what follows it included.
[[gnu::cold]] PyObject* runtime_error(std::string_view prefix, std::string_view detail) {
  // Prefix and detail are joined into one owned string first, so `new_str` sees the full length,
  // including any bytes after an embedded NUL.
  std::string text(prefix);
  text += detail;
  Ref message = Ref::steal(new_str(text, "replace"));
  // RuntimeError is set only when the message object was made; nullptr is returned either way, so
  // callers can return this call's result directly.
  if (message) PyErr_SetObject(PyExc_RuntimeError, message.get());
  return nullptr;
}

// Every connect error from the three connect paths is prefixed with this text, whether it comes
// from configuration or from the connection attempt.
std::string connect_failed(const RevizerClientError& error) { return "Failed to connect: " + error.to_string(); }

// Where a call of `client` runs: beside its connection, on the worker that
// serves it; a client inherited across fork() has no such worker here.
asio::any_io_executor executor_for(const ClientRef& client) {
  // A client made before fork() is served by the shared runtime's worker, since its own worker's
  // thread does not exist in this process.
  if (client->made_before_fork()) return client::Runtime::shared().executor();
  return client->executor();
}

// The two static connect methods have no client yet, so their tasks run on the shared runtime's
// worker.
asio::any_io_executor any_worker() { return client::Runtime::shared().executor(); }

// --- values handed back -------------------------------------------------

PyObject* client_to_python(ClientRef&& client) { return create_object<RevizerClientClass>(std::move(client)); }

// The answer is moved into the new Python object rather than copied.
PyObject* adjudicated_to_python(result::Adjudicated&& answer) {
  return create_object<AdjudicatedClass>(std::move(answer));
}

PyObject* adjudicated_list_to_python(std::vector<result::Adjudicated>&& answers) {
  // The list is sized up front and each slot is filled once; `PyList_SET_ITEM` takes over the
  // item's reference. If an item fails, dropping `list` frees the items already placed, and the
  // unfilled slots are still null.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(answers.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    PyObject* item = create_object<AdjudicatedClass>(std::move(answers[i]));
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  // Ownership of the finished list passes to the caller.
  return list.release();
}

// --- task bodies ----------------------------------------------------------

// The connection itself, shared by the three ways to connect.
asio::awaitable<TaskOutcome<ClientRef>> connect_with(std::string endpoint, std::string token,
                                                     std::optional<std::string> iap_token,
                                                     std::chrono::milliseconds timeout) {
  // The IAP token starts empty and is set only when one is given; the blocking constructor and
  // `connect` never pass one.
  client::ConnectOptions options{endpoint, token, std::nullopt};
  if (iap_token) options.iap_token = *iap_token;
  // `timeout` bounds the whole connect; a failure becomes the "Failed to connect: " text and
  // reaches Python through the task outcome.
  auto connected = co_await RevizerGrpcClient::connect(options, timeout);
  if (!connected) co_return fail(connect_failed(connected.error()));
  co_return std::move(*connected);
}

asio::awaitable<TaskOutcome<ClientRef>> connect_async(std::string endpoint, std::string token) {
  // The timeout is read inside `with_environment`, as `connect_default_async` reads both its
  // values, rather than under the interpreter as the blocking constructor does.
  const std::chrono::milliseconds timeout = co_await with_environment([] { return client::adjudicates_timeout(); });
  co_return co_await connect_with(std::move(endpoint), std::move(token), std::nullopt, timeout);
}

// Both values come out of a single `with_environment` call, so the configuration load and the
// timeout read happen in the same step, in that order.
struct DefaultSettings {
  Result<common::RuntimeConfig, common::EnvError> config;
  std::chrono::milliseconds timeout;
};

asio::awaitable<TaskOutcome<ClientRef>> connect_default_async() {
  // The timeout is read after the configuration is loaded, so a value that
  // only the env file holds counts from the first client of the process on.
  DefaultSettings settings = co_await with_environment([] {
    auto config = common::load_runtime_config();
    return DefaultSettings{std::move(config), client::adjudicates_timeout()};
  });
  // A failed configuration load is reported as a config-kind client error, e.g. "Failed to
  // connect: " followed by the loader's own text.
  if (!settings.config) co_return fail(connect_failed(RevizerClientError::config(settings.config.error().text())));
  common::RuntimeConfig& config = *settings.config;
  // A configuration with no API token fails here, before any connection is tried.
  if (!config.api_token) co_return fail(connect_failed(RevizerClientError::config(kNoDefaultToken)));
  co_return co_await connect_with(std::move(config.revizer_endpoint), std::move(*config.api_token),
                                  std::move(config.iap_token), settings.timeout);
}

// The client error is first wrapped as an `AdjudicationError`, and that type's text is what
// follows the prefix.
std::string adjudication_failed(RevizerClientError error) {
  return "Adjudication failed: " + AdjudicationError::from_client_error(std::move(error)).to_string();
}

// `started`: when the Python call was made, which the deadline counts from.
asio::awaitable<TaskOutcome<result::Adjudicated>> adjudicate_async(ClientRef client, event::Event event,
                                                                   client::CallClock::time_point started) {
  // The single event goes into a one-element batch, so one adjudicates call serves both Python
  // methods.
  std::vector<event::Event> events;
  events.push_back(std::move(event));
  client::Adjudications answers = co_await client::adjudicates(std::move(client), std::move(events), started);
  if (!answers) co_return fail(adjudication_failed(std::move(answers).error()));
  // One answer per event is checked by the client; an empty list cannot come
  // back, but would be a decode error like any other.
  if (answers->empty()) co_return fail(adjudication_failed(RevizerClientError::decode("Empty adjudicates response")));
  // With one event sent, the last answer is its answer.
  co_return std::move(answers->back());
}

asio::awaitable<TaskOutcome<std::vector<result::Adjudicated>>> adjudicates_async(
    ClientRef client, std::vector<event::Event> events, client::CallClock::time_point started) {
  client::Adjudications answers = co_await client::adjudicates(std::move(client), std::move(events), started);
  // Unlike the single-event path, the batch error's own text is used, with no `AdjudicationError`
  // wrapping.
  if (!answers) co_return fail("Adjudication failed: " + answers.error().to_string());
  co_return std::move(*answers);
}

// --- the class --------------------------------------------------------------

constexpr auto kNew = signature(
    "RevizerClient", "__new__",
    "RevizerClient(endpoint=None, token=None)\n--\n\n"
    "gRPC client for the Tavimor Revizer Service.\n\n"
    "Wraps `RevizerGrpcClient` with bearer-token authentication. All methods are\n"
    "native asynchronous methods: await their results with ``asyncio``.\n\n"
    "Example::\n\n"
    "    import asyncio\n\n"
    "    from tavimor_revizer_client import Agent, Event, RevizerClient, ToolCall\n\n"
    "    async def main():\n"
    "        client = RevizerClient(\"https://revizer.example.com\", \"my-api-token\")\n"
    "        agent = Agent(\"agent-1\", \"openai\")\n"
    "        call = ToolCall(\"search\", {\"query\": \"weather in Paris\"})\n"
    "        event = Event(agent, \"trajectory-1\", call)\n"
    "        result = await client.adjudicate(event)\n"
    "        print(result.decision)\n\n"
    "    asyncio.run(main())",
    opt("endpoint"), opt("token"));

PyObject* new_impl(PyTypeObject* type, std::optional<std::string> endpoint, std::optional<std::string> token) {
  // The shared runtime is fetched before anything else; its executor runs the blocking connect
  // below.
  client::Runtime& runtime = client::Runtime::shared();
  // nullptr when the interpreter-exit watch cannot be set up; nothing is loaded or connected.
  if (!watch_interpreter_exit()) return nullptr;
  // The configuration is loaded only if an argument is missing, and explicit arguments win. For
  // example, with a token given and no endpoint, the token is kept and only the endpoint comes
  // from the configuration.
  if (!endpoint || !token) {
    // Loading also copies env-file entries into the environment where a
    // variable is unset; the interpreter stays held, so no Python thread
    // changes os.environ meanwhile.
    auto config = common::load_runtime_config();
    // Configuration errors raise RuntimeError with a "Failed to load config: " prefix, not the
    // connect prefix.
    if (!config) return runtime_error("Failed to load config: ", config.error().text());
    if (!token) {
      if (!config->api_token) return runtime_error("", kNoToken);
      token = std::move(config->api_token);
    }
    if (!endpoint) endpoint = std::move(config->revizer_endpoint);
  }
  // Read here, under the interpreter like the configuration; the connect
  // then runs without it, and Ctrl-C ends the wait.
  const std::chrono::milliseconds timeout = client::adjudicates_timeout();
  // The connect task runs on the runtime's worker while this thread waits for it.
  auto connected = wait_interruptibly(
      runtime.executor(), connect_with(std::move(*endpoint), std::move(*token), std::nullopt, timeout));
  // An empty result means the wait itself ended with a Python error (such as an interrupt), which
  // is left set.
  if (!connected) return nullptr;
  // The task ran but the connection failed; its text already carries the "Failed to connect: "
  // prefix.
  if (!*connected) return runtime_error("", connected->error());
  // The object is made with the `type` passed to `__new__`, so a Python subclass of RevizerClient
  // gets an instance of itself.
  return create_object_of_type<RevizerClientClass>(type, std::move(**connected));
}

constexpr auto kConnect = signature("RevizerClient", "connect",
                                    "connect(endpoint, token)\n--\n\n"
                                    "Connect to a Revizer gRPC endpoint asynchronously.\n\n"
                                    "Args:\n"
                                    "    endpoint: The gRPC endpoint URL.\n"
                                    "    token: Bearer token for authentication.\n\n"
                                    "Returns:\n"
                                    "    A new :class:`RevizerClient` instance.\n\n"
                                    "Raises:\n"
                                    "    RuntimeError: If the connection fails.",
                                    pos("endpoint"), pos("token"));

// Returns a future at once; the connection is made later on a shared worker, and a successful
// client becomes a RevizerClient through `client_to_python`.
PyObject* connect_impl(std::string endpoint, std::string token) {
  return start_future<ClientRef>(any_worker(), connect_async(std::move(endpoint), std::move(token)),
                                 &client_to_python);
}

// Plain docstring text: `connect_default` takes no arguments, so it is registered without a
// signature description.
constexpr const char* kConnectDefaultDoc =
    "connect_default()\n--\n\n"
    "Connect using default settings from ``~/.tavimor/env`` and environment\n"
    "variables. Returns a coroutine.\n\n"
    "Raises:\n"
    "    RuntimeError: If no API token is configured or connection fails.";

// All configuration and timeout reading happens inside the task, not in the calling thread.
PyObject* connect_default_impl() {
  return start_future<ClientRef>(any_worker(), connect_default_async(), &client_to_python);
}

constexpr auto kAdjudicate = signature("RevizerClient", "adjudicate",
                                       "adjudicate($self, event)\n--\n\n"
                                       "Adjudicate a single event against configured policies.\n\n"
                                       "Args:\n"
                                       "    event: An :class:`Event`, a dict (from ``Event.to_dict()``), or a JSON string.\n\n"
                                       "Returns:\n"
                                       "    An :class:`Adjudicated` result with decision, reason, and policy metadata.\n\n"
                                       "Raises:\n"
                                       "    ValueError: If ``event`` cannot be deserialized.\n"
                                       "    RuntimeError: If adjudication fails.",
                                       pos("event"));

// `record` is the instance's client, and the Python argument is converted before any task starts.
PyObject* adjudicate_impl(const ClientRef& record, PyObject* argument) {
  // The deadline counts from here, the event's coercion included.
  const client::CallClock::time_point started = client::CallClock::now();
  // The task takes its own reference to the client, so the connection stays alive until the task
  // ends, even if the Python object is freed first.
  ClientRef client = record;
  // A conversion failure leaves its Python error set, and nullptr is returned with no task started
  // and no future made.
  auto event = event_from_py(argument);
  if (!event) return nullptr;
  // The executor is chosen before `client` is moved into the task.
  asio::any_io_executor executor = executor_for(client);
  return start_future<result::Adjudicated>(
      std::move(executor), adjudicate_async(std::move(client), std::move(*event), started), &adjudicated_to_python);
}

constexpr auto kAdjudicates = signature("RevizerClient", "adjudicates",
                                        "adjudicates($self, events)\n--\n\n"
                                        "Adjudicate a batch of events against configured policies.\n\n"
                                        "Args:\n"
                                        "    events: A list of :class:`Event` objects, dicts, or JSON strings to evaluate.\n\n"
                                        "Returns:\n"
                                        "    A list of :class:`Adjudicated` results, one per input event.\n\n"
                                        "Raises:\n"
                                        "    ValueError: If any element cannot be deserialized.\n"
                                        "    RuntimeError: If adjudication fails.",
                                        pos("events"));

// The elements of `events`, each held while the rest are collected.
struct HeldObject {
  using type = Ref;
  // Each list element must be a present object; `convert` never refuses one, so any element
  // reaches `event_from_py`.
  static constexpr bool absent_ok = false;
  static PyResult<type> convert(PyObject* object) { return Ref::borrow(object); }
};

// The list's elements are collected before this runs: the deadline counts
// from the method's own start.
PyObject* adjudicates_impl(const ClientRef& record, std::vector<Ref> elements) {
  // Conversion time is counted against the deadline, as in `adjudicate_impl`.
  const client::CallClock::time_point started = client::CallClock::now();
  ClientRef client = record;
  std::vector<event::Event> events;
  // One event per element. An empty list is still passed to `client::adjudicates`, with no events.
  events.reserve(elements.size());
  for (const Ref& element : elements) {
    auto event = event_from_py(element.get());  // the first failure is raised as it is
    if (!event) return nullptr;
    events.push_back(std::move(*event));
  }
  // The executor is taken here because `client` is moved into the task on the next line.
  asio::any_io_executor executor = executor_for(client);
  return start_future<std::vector<result::Adjudicated>>(
      std::move(executor), adjudicates_async(std::move(client), std::move(events), started),
      &adjudicated_list_to_python);
}

// `__enter__` returns the same object with a new reference; the client is not touched.
PyObject* enter_impl(PyObject* self, const ClientRef&) { return Py_NewRef(self); }

// The three parameters are positional and unused.
constexpr auto kExit = signature("RevizerClient", "__exit__",
                                 "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\n", pos("_exc_type"),
                                 pos("_exc_val"), pos("_exc_tb"));

// Closes nothing: the client stays usable after a `with` block.
PyObject* exit_impl(const ClientRef&, PyObject*, PyObject*, PyObject*) { return Py_NewRef(Py_False); }

// The text is the same for every instance; neither the endpoint nor the token is shown.
PyObject* repr_impl(const ClientRef&) { return PyUnicode_FromString("RevizerClient(mode='grpc')"); }

}  // namespace

// The stubs' lines of the class (module_stub.h): every call returns an
// asyncio future, awaited for its result.
constexpr const char* kStub =
    "    def __new__(cls, endpoint: str | None = None, token: str | None = None) -> Self: ...\n"
    "    @staticmethod\n"
    "    def connect(endpoint: str, token: str) -> asyncio.Future[RevizerClient]: ...\n"
    "    @staticmethod\n"
    "    def connect_default() -> asyncio.Future[RevizerClient]: ...\n"
    "    def adjudicate(self, event: EventLike) -> asyncio.Future[Adjudicated]: ...\n"
    "    def adjudicates(self, events: Sequence[EventLike]) -> asyncio.Future[list[Adjudicated]]: ...\n"
    "    def __enter__(self) -> Self: ...\n"
    "    def __exit__(self, _exc_type: object, _exc_val: object, _exc_tb: object) -> Literal[False]: ...\n";

// The slot and method tables are function-local statics, built on the first call and kept for the
// life of the process, so the pointers the ClassDef holds stay valid.
const ClassDef& RevizerClientClass::def() {
  static const PyType_Slot slots[] = {
      constructor_slot<RevizerClientClass, kNew, &new_impl, arg::Opt<arg::Text>, arg::Opt<arg::Text>>(),
      repr_slot<RevizerClientClass, &repr_impl>(),
  };
  // The method table ends with an empty entry, the end marker that Python's method tables need.
  static PyMethodDef methods[] = {
      static_method<kConnect, &connect_impl, arg::Text, arg::Text>(),
      static_method<&connect_default_impl>("connect_default", kConnectDefaultDoc),
      method<RevizerClientClass, kAdjudicate, &adjudicate_impl, arg::Object>(),
      method<RevizerClientClass, kAdjudicates, &adjudicates_impl, arg::RequiredList<HeldObject>>(),
      self_method<RevizerClientClass, &enter_impl>("__enter__", "__enter__($self)\n--\n\n"),
      method<RevizerClientClass, kExit, &exit_impl, arg::Object, arg::Object, arg::Object>(),
      {},
  };
  // The instance size and `release_object` come from the same class template, so allocation and
  // release agree on the instance layout; the stub text travels with the class definition.
  static const ClassDef def{"RevizerClient", kNew.doc, sizeof(Instance<RevizerClientClass>),
                            &release_object<RevizerClientClass>, slots, methods, nullptr, {}, nullptr, nullptr,
                            kStub};
  return def;
}

}  // namespace revizer::python
