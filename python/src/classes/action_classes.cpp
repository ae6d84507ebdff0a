// ToolCall, ShellCommand, WebFetch and FileOperation: what an agent does.
#include "python/src/classes/data_class.h"
#include "python/src/classes/event_classes.h"
#include "python/src/convert/generated_id.h"
#include "python/src/convert/json_arg.h"
#include "python/src/enums/event_enums.h"

namespace revizer::python {
namespace {

using event::FileOperation;
using event::ShellCommand;
using event::ToolCall;
using event::WebFetch;
using CallId = arg::GeneratedId<kCallIdPrefix>;

// ToolCall(tool="search", call_id="call-...")
PyObject* tool_call_repr(const ToolCall& call) {
  // Only tool and call_id are shown; the arguments are left out of the repr.
  return ReprText("ToolCall").quoted("tool", call.tool).quoted("call_id", call.call_id).finish();
}

// The arguments are converted after every other argument, and their
// conversion's error is raised as it is.
bool finish_tool_call(ToolCall& call, PyObject* arguments) {
  // On a failed conversion, false is returned with py_to_json's error still pending, so the
  // constructor fails with that error rather than a new one.
  auto value = py_to_json(arguments);
  if (!value) return false;
  call.arguments = std::move(*value);
  return true;
}

// call_id is both a property row and a keyword defaulting to None, which the CallId argument type
// handles (generated when not given, per its stub doc). "arguments" is a positional with no field
// pointer: finish_tool_call stores it, and a separate property row reads it back.
constexpr auto kToolCall = describe<ToolCallClass, &finish_tool_call>(
    {.name = "ToolCall", .doc = "Generic tool/function invocation.", .repr = &tool_call_repr},
    prop("call_id", &ToolCall::call_id)
        .stub_doc("The call's identifier (generated when not given); its output names it."),
    pos<arg::Text>("tool", &ToolCall::tool).stub_doc("The name of the tool called."),
    pos<arg::Object>("arguments"),
    kw<CallId>("call_id", &ToolCall::call_id, "None"),
    prop("arguments", &ToolCall::arguments).stub_doc("The call's arguments, as JSON values."));

// ShellCommand(command="ls -la"), the command cut to 60 grapheme clusters.
PyObject* shell_command_repr(const ShellCommand& command) {
  // Only the command is shown; working_dir and call_id are left out.
  return ReprText("ShellCommand").truncated("command", command.command, 60).finish();
}

constexpr auto kShellCommand = describe<ShellCommandClass>(
    {.name = "ShellCommand", .doc = "Shell command execution.", .repr = &shell_command_repr},
    prop("call_id", &ShellCommand::call_id)
        .stub_doc("The call's identifier (generated when not given); its output names it."),
    pos<arg::Text>("command", &ShellCommand::command).stub_doc("The command line."),
    kw<arg::Opt<arg::Text>>("working_dir", &ShellCommand::working_dir, "None")
        .stub_doc("The directory the command runs in, or None."),
    kw<CallId>("call_id", &ShellCommand::call_id, "None"));

// WebFetch(url="https://...")
PyObject* web_fetch_repr(const WebFetch& fetch) { return ReprText("WebFetch").quoted("url", fetch.url).finish(); }

// url and prompt are both required positionals, but only url appears in the repr.
constexpr auto kWebFetch = describe<WebFetchClass>(
    {.name = "WebFetch", .doc = "Web fetch operation.", .repr = &web_fetch_repr},
    prop("call_id", &WebFetch::call_id)
        .stub_doc("The call's identifier (generated when not given); its output names it."),
    pos<arg::Text>("url", &WebFetch::url).stub_doc("The URL fetched."),
    pos<arg::Text>("prompt", &WebFetch::prompt).stub_doc("What the agent wants from the page."),
    kw<CallId>("call_id", &WebFetch::call_id, "None"));

// FileOperation(operation=FileOpType.READ, path="a.py")
PyObject* file_operation_repr(const FileOperation& op) {
  // member renders the enumeration as Class.MEMBER, e.g. FileOpType.READ, while path is quoted
  // text.
  return ReprText("FileOperation").member("operation", op.operation).quoted("path", op.path).finish();
}

// content and old_content are optional texts defaulting to None; which of them an operation uses
// is set by the static constructors below.
constexpr auto kFileOperation = describe<FileOperationClass>(
    {.name = "FileOperation", .doc = "File system operation.", .repr = &file_operation_repr},
    prop("call_id", &FileOperation::call_id)
        .stub_doc("The call's identifier (generated when not given); its result names it."),
    pos<arg::Enum<FileOpType>>("operation", &FileOperation::operation)
        .stub_doc("What is done to the file: read, write, edit or delete."),
    pos<arg::Text>("path", &FileOperation::path).stub_doc("The file's path."),
    kw<arg::Opt<arg::Text>>("content", &FileOperation::content, "None")
        .stub_doc("The new content (write, edit), or None."),
    kw<arg::Opt<arg::Text>>("old_content", &FileOperation::old_content, "None")
        .stub_doc("The content replaced (edit), or None."),
    kw<CallId>("call_id", &FileOperation::call_id, "None"));

// The static constructors always make a fresh call id.
PyObject* file_operation(event::FileOpType operation, std::string path, std::optional<std::string> content = std::nullopt,
                         std::optional<std::string> old_content = std::nullopt) {
  // The first member starts empty and is filled by generate_into before the object is created.
  FileOperation op{{}, operation, std::move(path), std::move(content), std::move(old_content)};
  // A false result returns null here, so no object is created.
  if (!generate_into(op.call_id, kCallIdPrefix)) return nullptr;
  return create_object<FileOperationClass>(std::move(op));
}
// read and delete leave both optional texts as nullopt.
PyObject* read_impl(std::string path) { return file_operation(event::FileOpType::Read, std::move(path)); }
PyObject* write_impl(std::string path, std::string content) {
  return file_operation(event::FileOpType::Write, std::move(path), std::move(content));
}
PyObject* edit_impl(std::string path, std::string old_content, std::string new_content) {
  // The new text goes to content and the old one to old_content, so edit("a.py", "x", "y") stores
  // content "y" and old_content "x".
  return file_operation(event::FileOpType::Edit, std::move(path), std::move(new_content), std::move(old_content));
}
PyObject* delete_impl(std::string path) { return file_operation(event::FileOpType::Delete, std::move(path)); }

// Each doc starts with its text signature and the "\n--\n\n" separator, the form runtime_doc
// strips.
constexpr auto kRead = signature("FileOperation", "read", "read(path)\n--\n\nCreate a read operation.", pos("path"));
constexpr auto kWrite = signature("FileOperation", "write", "write(path, content)\n--\n\nCreate a write operation.",
                                  pos("path"), pos("content"));
constexpr auto kEdit =
    signature("FileOperation", "edit", "edit(path, old_content, new_content)\n--\n\nCreate an edit operation.",
              pos("path"), pos("old_content"), pos("new_content"));
constexpr auto kDelete =
    signature("FileOperation", "delete", "delete(path)\n--\n\nCreate a delete operation.", pos("path"));

}  // namespace

// Each class's def() is specialised to return the ClassDef that data_class builds from its
// description.
template <>
const ClassDef& ToolCallClass::def() {
  return data_class<kToolCall>();
}

template <>
const ClassDef& ShellCommandClass::def() {
  return data_class<kShellCommand>();
}

template <>
const ClassDef& WebFetchClass::def() {
  return data_class<kWebFetch>();
}

template <>
const ClassDef& FileOperationClass::def() {
  // The four static methods take one arg::Text per parameter, in the order of their signatures;
  // the hand-written stub lines type them, each with @staticmethod before its def.
  return data_class<kFileOperation>({.methods = {
                                         static_method<kRead, &read_impl, arg::Text>(),
                                         static_method<kWrite, &write_impl, arg::Text, arg::Text>(),
                                         static_method<kEdit, &edit_impl, arg::Text, arg::Text, arg::Text>(),
                                         static_method<kDelete, &delete_impl, arg::Text>(),
                                     },
                                     .stub =
                                         "    @staticmethod\n    def read(path: str) -> FileOperation: ...\n"
                                         "    @staticmethod\n    def write(path: str, content: str) -> FileOperation: ...\n"
                                         "    @staticmethod\n    def edit(path: str, old_content: str, new_content: str) -> FileOperation: ...\n"
                                         "    @staticmethod\n    def delete(path: str) -> FileOperation: ...\n"});
}

}  // namespace revizer::python
