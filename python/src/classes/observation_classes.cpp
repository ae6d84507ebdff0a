// Prompt, Thought, ToolOutput, ShellCommandOutput, WebFetchOutput and
// FileOperationResult: what an agent takes in. None makes a call id: the
// outcomes carry the one their caller passes.
#include "python/src/classes/data_class.h"
#include "python/src/classes/event_classes.h"
#include "python/src/convert/json_arg.h"
#include "python/src/enums/event_enums.h"

namespace revizer::python {
namespace {

using event::FileOperationResult;
using event::Prompt;
using event::ShellCommandOutput;
using event::Thought;
using event::ToolOutput;
using event::WebFetchOutput;

// Prompt(role=PromptRole.USER, content="..."), cut to 50 grapheme clusters.
PyObject* prompt_repr(const Prompt& prompt) {
  // member prints the role as its enum member, and content is cut to 50 grapheme clusters. The
  // repr lists role first even though the constructor takes content first.
  return ReprText("Prompt").member("role", prompt.role).truncated("content", prompt.content, 50).finish();
}

// content comes before role, so Prompt("hi", PromptRole.USER) sets content to "hi" and the role to
// user.
constexpr auto kPrompt = describe<PromptClass>(
    {.name = "Prompt", .doc = "User or system prompt input.", .repr = &prompt_repr},
    pos<arg::Text>("content", &Prompt::content).stub_doc("The prompt's text."),
    pos<arg::Enum<PromptRole>>("role", &Prompt::role).stub_doc("Who gave the prompt: user, system or assistant."));

// One template serves both static methods, each instantiation fixing its role at compile time.
// Prompt{content, Role} is aggregate initialization, so it depends on Prompt declaring content
// before role.
template <event::PromptRole Role>
PyObject* prompt_of(std::string content) {
  return create_object<PromptClass>(Prompt{std::move(content), Role});
}
// The docstring starts with "name(args)", a "--" line and a blank line. This is CPython's
// text-signature layout, which lets introspection read the parameter list from the docstring.
constexpr auto kUser = signature("Prompt", "user", "user(content)\n--\n\nCreate a user prompt.", pos("content"));
constexpr auto kSystem =
    signature("Prompt", "system", "system(content)\n--\n\nCreate a system prompt.", pos("content"));

// Thought(thought="..."), cut to 50 grapheme clusters.
PyObject* thought_repr(const Thought& thought) {
  // Only the reasoning text appears, shortened to 50 grapheme clusters.
  return ReprText("Thought").truncated("thought", thought.thought, 50).finish();
}

// thought is the only argument and is required.
constexpr auto kThought = describe<ThoughtClass>(
    {.name = "Thought", .doc = "Internal reasoning (no side effects).", .repr = &thought_repr},
    pos<arg::Text>("thought", &Thought::thought).stub_doc("The agent's reasoning text."));

// ToolOutput(call_id="c", success=true)
PyObject* tool_output_repr(const ToolOutput& output) {
  // Only call_id and success are shown. The JSON output and any error text are left out.
  return ReprText("ToolOutput").quoted("call_id", output.call_id).boolean("success", output.success).finish();
}

// The output is converted after every other argument, and its conversion's
// error is raised as it is.
bool finish_tool_output(ToolOutput& output, PyObject* value) {
  // py_to_json converts the Python object held by the output positional argument into a JSON
  // value.
  auto json = py_to_json(value);
  // Returning false reports that construction failed, leaving in place the error that py_to_json
  // raised.
  if (!json) return false;
  // The converted value is moved into the record, which the output property reads back from.
  output.output = std::move(*json);
  return true;
}

// These two texts are shared by the success and error arguments below. FileOperationResult spells
// out its own versions inline.
constexpr const char* kSuccessDoc = "success: whether the call succeeded.";
constexpr const char* kErrorDoc = "error: the error text of a failed call, or None.";

// finish_tool_output is a second template argument to describe. output is declared as a raw
// arg::Object with no member pointer, so the value reaches the record only through that hook. A
// separate prop exposes it. The positional order is call_id, success, output, and error is a
// keyword argument.
constexpr auto kToolOutput = describe<ToolOutputClass, &finish_tool_output>(
    {.name = "ToolOutput", .doc = "Generic tool output.", .repr = &tool_output_repr},
    pos<arg::Text>("call_id", &ToolOutput::call_id).stub_doc("The identifier of the tool call this answers."),
    pos<arg::Bool>("success", &ToolOutput::success).doc(kSuccessDoc),
    pos<arg::Object>("output"),
    prop("output", &ToolOutput::output).stub_doc("The tool's output, as JSON values (a new object on every read)."),
    kw<arg::Opt<arg::Text>>("error", &ToolOutput::error, "None").doc(kErrorDoc));

// from_success fixes success to true and leaves error unset. The arguments follow ToolOutput's
// field order: call_id, success, output, error.
PyObject* tool_output_success(std::string call_id, json::Value output) {
  // Aggregate initialization, so reordering ToolOutput's fields would silently change which value
  // goes where.
  return create_object<ToolOutputClass>(ToolOutput{std::move(call_id), true, std::move(output), std::nullopt});
}
// from_error fixes success to false, stores a default-constructed json::Value as the output, and
// keeps the error text.
PyObject* tool_output_error(std::string call_id, std::string error) {
  return create_object<ToolOutputClass>(ToolOutput{std::move(call_id), false, json::Value(), std::move(error)});
}
// Two positional parameters, matching the two converters given for tool_output_success in
// ToolOutputClass::def().
constexpr auto kToolSuccess =
    signature("ToolOutput", "from_success", "from_success(call_id, output)\n--\n\nCreate a successful tool output.",
              pos("call_id"), pos("output"));
// Two positional parameters, both converted as text.
constexpr auto kToolError = signature(
    "ToolOutput", "from_error", "from_error(call_id, error)\n--\n\nCreate an error tool output.", pos("call_id"),
    pos("error"));

// ShellCommandOutput(call_id="c", exit_code=0)
PyObject* shell_output_repr(const ShellCommandOutput& output) {
  // Shows only call_id and exit_code. stdout and stderr are not included.
  return ReprText("ShellCommandOutput")
      .quoted("call_id", output.call_id)
      .integer("exit_code", output.exit_code)
      .finish();
}

// All four arguments are positional and required. The Python names stdout and stderr map onto the
// stdout_text and stderr_text members.
constexpr auto kShellCommandOutput = describe<ShellCommandOutputClass>(
    {.name = "ShellCommandOutput", .doc = "Shell command output.", .repr = &shell_output_repr},
    pos<arg::Text>("call_id", &ShellCommandOutput::call_id)
        .stub_doc("The identifier of the shell command this answers."),
    pos<arg::I32>("exit_code", &ShellCommandOutput::exit_code).stub_doc("The command's exit code."),
    pos<arg::Text>("stdout", &ShellCommandOutput::stdout_text).stub_doc("What the command wrote to standard output."),
    pos<arg::Text>("stderr", &ShellCommandOutput::stderr_text).stub_doc("What the command wrote to standard error."));

// WebFetchOutput(url="https://...", code=200)
PyObject* web_output_repr(const WebFetchOutput& output) {
  // Shows url and status code. call_id and the fetched result are left out.
  return ReprText("WebFetchOutput").quoted("url", output.url).integer("code", output.code).finish();
}

// The positional order is call_id, url, code, result, so call_id comes first even though the repr
// does not show it.
constexpr auto kWebFetchOutput = describe<WebFetchOutputClass>(
    {.name = "WebFetchOutput", .doc = "Web fetch output.", .repr = &web_output_repr},
    pos<arg::Text>("call_id", &WebFetchOutput::call_id).stub_doc("The identifier of the web fetch this answers."),
    pos<arg::Text>("url", &WebFetchOutput::url).stub_doc("The URL fetched."),
    pos<arg::I32>("code", &WebFetchOutput::code).stub_doc("The HTTP status code."),
    pos<arg::Text>("result", &WebFetchOutput::result).stub_doc("What the fetch gave."));

// FileOperationResult(call_id="c", success=false)
PyObject* file_result_repr(const FileOperationResult& result) {
  // Only call_id and success are shown. The content and error texts are left out.
  return ReprText("FileOperationResult").quoted("call_id", result.call_id).boolean("success", result.success).finish();
}

// call_id and success are required and positional. content and error are optional keyword
// arguments that default to None.
constexpr auto kFileOperationResult = describe<FileOperationResultClass>(
    {.name = "FileOperationResult", .doc = "File operation result.", .repr = &file_result_repr},
    pos<arg::Text>("call_id", &FileOperationResult::call_id)
        .stub_doc("The identifier of the file operation this answers."),
    pos<arg::Bool>("success", &FileOperationResult::success).doc("success: whether the operation succeeded."),
    kw<arg::Opt<arg::Text>>("content", &FileOperationResult::content, "None").stub_doc("The content read, or None."),
    kw<arg::Opt<arg::Text>>("error", &FileOperationResult::error, "None").doc("error: the error text of a failed operation, or None."));

// from_success leaves both content and error unset. A successful read that should carry content
// has to go through the constructor instead.
PyObject* file_result_success(std::string call_id) {
  // The aggregate order is call_id, success, content, error.
  return create_object<FileOperationResultClass>(
      FileOperationResult{std::move(call_id), true, std::nullopt, std::nullopt});
}
// from_error sets success to false, leaves content unset and keeps the error text.
PyObject* file_result_error(std::string call_id, std::string error) {
  return create_object<FileOperationResultClass>(
      FileOperationResult{std::move(call_id), false, std::nullopt, std::move(error)});
}
// One positional parameter, matching the single arg::Text converter given for file_result_success.
constexpr auto kFileSuccess = signature("FileOperationResult", "from_success",
                                        "from_success(call_id)\n--\n\nCreate a successful result.", pos("call_id"));
// Two positional parameters, call_id then error.
constexpr auto kFileError =
    signature("FileOperationResult", "from_error", "from_error(call_id, error)\n--\n\nCreate an error result.",
              pos("call_id"), pos("error"));

}  // namespace

template <>
const ClassDef& PromptClass::def() {
  // The methods list binds each signature to its function and argument converters. The stub text
  // is written by hand as indented Python stub lines for the class body, so it must be kept in
  // step with the methods above.
  return data_class<kPrompt>({.methods = {
                                  static_method<kUser, &prompt_of<event::PromptRole::User>, arg::Text>(),
                                  static_method<kSystem, &prompt_of<event::PromptRole::System>, arg::Text>(),
                              },
                              .stub =
                                  "    @staticmethod\n    def user(content: str) -> Prompt: ...\n"
                                  "    @staticmethod\n    def system(content: str) -> Prompt: ...\n"});
}

template <>
const ClassDef& ThoughtClass::def() {
  // Thought needs no extra methods.
  return data_class<kThought>();
}

template <>
const ClassDef& ToolOutputClass::def() {
  // from_success converts its output argument with arg::Json, whereas the constructor takes a raw
  // object and converts it in finish_tool_output.
  return data_class<kToolOutput>({.methods = {
                                      static_method<kToolSuccess, &tool_output_success, arg::Text, arg::Json>(),
                                      static_method<kToolError, &tool_output_error, arg::Text, arg::Text>(),
                                  },
                                  .stub =
                                      "    @staticmethod\n    def from_success(call_id: str, output: Any) -> ToolOutput: ...\n"
                                      "    @staticmethod\n    def from_error(call_id: str, error: str) -> ToolOutput: ...\n"});
}

template <>
const ClassDef& ShellCommandOutputClass::def() {
  // No extra methods.
  return data_class<kShellCommandOutput>();
}

template <>
const ClassDef& WebFetchOutputClass::def() {
  // No extra methods.
  return data_class<kWebFetchOutput>();
}

template <>
const ClassDef& FileOperationResultClass::def() {
  // As with ToolOutput, the stub lines must name the same static methods and parameters that the
  // methods list binds.
  return data_class<kFileOperationResult>({.methods = {
                                               static_method<kFileSuccess, &file_result_success, arg::Text>(),
                                               static_method<kFileError, &file_result_error, arg::Text, arg::Text>(),
                                           },
                                           .stub =
                                               "    @staticmethod\n    def from_success(call_id: str) -> FileOperationResult: ...\n"
                                               "    @staticmethod\n    def from_error(call_id: str, error: str) -> FileOperationResult: ...\n"});
}

}  // namespace revizer::python
