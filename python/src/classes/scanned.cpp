// Scanned: "Result of LLM-based event or transcript scanning." One of three
// kinds, each naming its source event and holding one scan result, which
// goes in and comes out in its dict form (`typed_result()` gives the object).
#include <array>
#include <variant>

#include "python/src/classes/data_class.h"
#include "python/src/classes/scan_classes.h"

namespace revizer::python {
namespace {

using result::Scanned;

// The kinds' Python names, in index order (their JSON tags are PascalCase).
constexpr std::array<std::string_view, std::variant_size_v<Scanned>> kScanTypes{"message", "transcript_digest",
                                                                                 "transcript_scan"};

// The scan of kind `Kind` (a result::ScanOf<R>) from the result's dict form.
template <class Kind>
PyResult<Scanned> scan_of(std::string source_event_id, PyObject* result) {
  // The converter is chosen by the type of Kind::result, so the same dict is read as whichever
  // result type this kind holds; a dict that does not fit makes the conversion fail with a Python
  // error.
  auto decoded = from_py<decltype(Kind::result)>(result);
  if (!decoded) return raised();
  // std::in_place_type builds alternative Kind directly, so scan.index(), and with it scan_type,
  // names this kind.
  return Scanned(std::in_place_type<Kind>, Kind{std::move(source_event_id), std::move(*decoded)});
}

// Body of the three static constructors: the id and dict become a Scanned of Kind wrapped in a new
// Python object, or nullptr with the conversion error set.
template <class Kind>
PyObject* new_scan(std::string source_event_id, PyObject* result) {
  auto scan = scan_of<Kind>(std::move(source_event_id), result);
  if (!scan) return nullptr;
  return create_object<ScannedClass>(std::move(*scan));
}

// The constructor builds the message kind, as `Scanned.message` does.
bool finish_message(Scanned& record, std::string source_event_id, PyObject* result) {
  // record is assigned only after the dict converts, so a failed conversion leaves it untouched
  // and false reports the error already raised.
  auto scan = scan_of<result::ScannedMessage>(std::move(source_event_id), result);
  if (!scan) return false;
  record = std::move(*scan);
  return true;
}

// Scanned(scan_type="transcript_digest", source_event_id="evt-1")
PyObject* repr_impl(const Scanned& scan) {
  // kScanTypes is indexed by scan.index(), so its names must stay in the variant's alternative
  // order; the visit works because every kind has source_event_id.
  return ReprText("Scanned")
      .quoted("scan_type", kScanTypes[scan.index()])
      .quoted("source_event_id", std::visit([](const auto& kind) -> const std::string& { return kind.source_event_id; }, scan))
      .finish();
}

// The two positional arguments name no member, so their values go to finish_message, which fills
// the whole record; "result" is typed as a dict in the stub.
constexpr auto kScanned = describe<ScannedClass, &finish_message>(
    {.name = "Scanned", .doc = "Result of LLM-based event or transcript scanning.", .repr = &repr_impl},
    pos<arg::Text>("source_event_id"), pos<arg::Object>("result").type("dict[str, Any]"));

PyObject* source_event_id(const Scanned& scan) {
  return std::visit([](const auto& kind) { return py_value(kind.source_event_id); }, scan);
}
// The result property gives the dict form through to_py; typed_result below converts the same
// stored result with py_value instead.
PyObject* result_dict(const Scanned& scan) {
  return std::visit([](const auto& kind) { return to_py(kind.result); }, scan);
}
// Same table and index as the repr, so scan_type and the repr print the same name.
PyObject* scan_type(const Scanned& scan) { return new_str(kScanTypes[scan.index()]); }
PyObject* typed_result(const Scanned& scan) {
  return std::visit([](const auto& kind) { return py_value(kind.result); }, scan);
}

// The docstring's line ending in \n--\n\n is the text signature CPython shows in help(); the three
// signatures differ only in name and wording.
constexpr auto kMessage = signature("Scanned", "message",
                                    "message(source_event_id, result)\n--\n\nCreate a message-level scan result.",
                                    pos("source_event_id"), pos("result"));
constexpr auto kTranscriptDigest = signature(
    "Scanned", "transcript_digest",
    "transcript_digest(source_event_id, result)\n--\n\nCreate a transcript digest scan result.",
    pos("source_event_id"), pos("result"));
constexpr auto kTranscriptScan = signature(
    "Scanned", "transcript_scan",
    "transcript_scan(source_event_id, result)\n--\n\nCreate a transcript-level behavioral scan result.",
    pos("source_event_id"), pos("result"));

}  // namespace

template <>
const ClassDef& ScannedClass::def() {
  // Each static method pairs a signature with new_scan for one kind; the stub below is fixed text,
  // so its method names and its Literal of scan types must be kept in step with these entries and
  // kScanTypes by hand.
  return data_class<kScanned>({
      .methods =
          {
              static_method<kMessage, &new_scan<result::ScannedMessage>, arg::Text, arg::Object>(),
              static_method<kTranscriptDigest, &new_scan<result::ScannedTranscriptDigest>, arg::Text, arg::Object>(),
              static_method<kTranscriptScan, &new_scan<result::ScannedTranscriptScan>, arg::Text, arg::Object>(),
              method<ScannedClass, &typed_result>(
                  "typed_result",
                  "typed_result($self)\n--\n\nReturn the scan result as a typed Python object.\n\n"
                  "Returns an ``EventScanResult``, ``TranscriptDigest``, or\n``TranscriptScanResult`` depending on "
                  "``scan_type``."),
          },
      .properties =
          {
              property<ScannedClass, &source_event_id>("source_event_id"),
              property<ScannedClass, &result_dict>(
                  "result",
                  "Return the scan result as a plain dict (variant-agnostic).\n\n"
                  "Use ``typed_result()`` to get a fully-typed Python object instead."),
              property<ScannedClass, &scan_type>("scan_type"),
          },
      .stub =
          "    @staticmethod\n    def message(source_event_id: str, result: dict[str, Any]) -> Scanned: ...\n"
          "    @staticmethod\n    def transcript_digest(source_event_id: str, result: dict[str, Any]) -> Scanned: ...\n"
          "    @staticmethod\n    def transcript_scan(source_event_id: str, result: dict[str, Any]) -> Scanned: ...\n"
          "    def typed_result(self) -> EventScanResult | TranscriptDigest | TranscriptScanResult: ...\n"
          "    @property\n    def source_event_id(self) -> str:\n"
          "        \"\"\"The identifier of the event that was scanned.\"\"\"\n"
          "        ...\n"
          "    @property\n    def result(self) -> dict[str, Any]: ...\n"
          "    @property\n    def scan_type(self) -> Literal[\"message\", \"transcript_digest\", \"transcript_scan\"]:\n"
          "        \"\"\"Which kind of scan this is, and so which class `typed_result()` gives.\"\"\"\n"
          "        ...\n",
  });
}

}  // namespace revizer::python
