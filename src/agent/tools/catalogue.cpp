/*
 * Builds the JSON list that tells the model which tools exist and what arguments they take.
 * tools() appends one entry per tool through function(), which wraps a name, a description and a
 * parameter schema made with property() and names(). Nothing here runs a tool: dispatch and the
 * batch runner recognise tools by the same name strings, so a rename has to be made in those
 * places too. The descriptions are instructions the model acts on, so a change of wording can
 * change its behaviour.
 */
#include "agent/tools/catalogue.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace orvane::agent {
namespace {

// Shared by the file tools that take a path, so that the model reads the same rule for each.
constexpr const char* kPathText = "Path relative to the activity folder.";

// The schema holds a type and perhaps a description, nothing more. Limits such as "at most 600"
// are therefore words for the model, not bounds in the schema, and the code that runs the tool
// can't rely on them.
json property(const char* type, const char* description = nullptr) {
  json schema = {{"type", type}};
  if (description != nullptr) schema["description"] = description;
  return schema;
}

// `required` absent when `required` is null; an empty list gives [].
json function(const char* name, std::string description, json properties, const json& required) {
  // The callers' braced pairs arrive here as a JSON object, because json reads a list of
  // two-element lists that each start with a string as keys and values.
  json parameters = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.is_null()) parameters["required"] = required;
  return {{"type", "function"},
          {"function", {{"name", name}, {"description", std::move(description)}, {"parameters", std::move(parameters)}}}};
}

// Appends one by one so that the result is an array for any number of names: a single one gives
// ["patch"], not a bare string.
json names(std::initializer_list<const char*> list) {
  json array = json::array();
  for (const char* name : list) array.push_back(name);
  return array;
}

}  // namespace

json tools() {
  json catalogue = json::array();

  // Listed in kChangingTools, so Plan mode refuses it whole, even for a command that would only
  // look around. It is not in kReadOnlyTools and so runs alone in its batch.
  catalogue.push_back(function(
      "run_command",
      "Run a POSIX shell command in the activity folder (busybox sh on Windows, /bin/sh on macOS) and return its "
      "output and exit code. Use it to install npm packages, check your work (npm run build, curl the dev server, "
      "tail .orvane/dev.log) and look around. Quote paths with spaces. It must not wait for input, and must end: "
      "never start servers or watchers \u2014 Orvane already runs the app's dev server. Long output is saved whole "
      "under .orvane/tool-output/ and you see its beginning and end. Prefer the file tools over cat/grep/find.",
      {{"command", property("string", "The shell command.")},
       {"timeout_seconds", property("integer", "Default 120, at most 600.")}},
      names({"command"})));

  // The promise that reads in one reply run at the same time rests on kReadOnlyTools and holds for
  // neighbouring calls only: read, read, write, read makes three batches of two, one and one.
  catalogue.push_back(function(
      "read_file",
      "Read a text file. Each line is prefixed by its number as `   12| ` \u2014 the prefix is not part of the file; "
      "never include it in edit_file strings. Prefer one larger read over many small ones; use search_files to "
      "find things in large files. read_file, list_files and search_files calls made in the same reply run at the "
      "same time: read every file you need in one reply, not one per step.",
      {{"path", property("string", kPathText)},
       {"offset", property("integer", "First line to read (1-based). Default 1.")},
       {"limit", property("integer", "Number of lines. Default 400, at most 2000.")}},
      names({"path"})));

  // The text for cut-off arguments in dispatch sends the model here for the first part of a large
  // file and to edit_file for the rest, so the two tools have to keep working as that pair.
  catalogue.push_back(function(
      "write_file",
      "Create a file, or overwrite one, with the given content (folders are created). For a partial change to an "
      "existing file use edit_file instead.",
      {{"path", property("string", kPathText)}, {"content", property("string")}}, names({"path", "content"})));

  // replace_all is left out of the required names, so the code that runs the edit must cope with
  // its absence; the description promises the single-match rule for that case.
  catalogue.push_back(function(
      "edit_file",
      "Edit a file by finding old_string and replacing it with new_string. Copy old_string from read_file output "
      "without the line-number prefix and keep its indentation (whitespace at line ends and typographic quotes are "
      "forgiven, nothing else). old_string must match exactly one place \u2014 add surrounding lines to pin it down "
      "\u2014 unless replace_all is true, which replaces every occurrence (e.g. a rename). The result shows the "
      "change.",
      {{"path", property("string", kPathText)},
       {"old_string", property("string")},
       {"new_string", property("string")},
       {"replace_all", property("boolean")}},
      names({"path", "old_string", "new_string"})));

  // The empty array is written out as "required": [], which makes the path optional while keeping
  // the key in the schema.
  catalogue.push_back(function("list_files",
                               "List files and folders recursively (skips .venv, node_modules, .git, build output).",
                               {{"path", property("string", kPathText)}}, json::array()));

  // Only the pattern is required; path and glob narrow the search. As a read-only tool it can
  // share a batch with read_file and list_files.
  catalogue.push_back(function(
      "search_files", "Search file contents with a regular expression; returns path:line: text matches.",
      {{"pattern", property("string", "Regular expression (PCRE2 syntax).")},
       {"path", property("string", kPathText)},
       {"glob", property("string", "Only files whose name matches, e.g. *.py")}},
      names({"pattern"})));

  // The blanks in the sample are part of the format. In the line with Old, the first of three
  // spaces is the context mark and the other two are indentation, just as the lines with - and +
  // have two spaces after their mark. Losing one would teach the model a wrong patch.
  catalogue.push_back(function(
      "apply_patch",
      "Change one or more files with a patch in this exact format:\n"
      "*** Begin Patch\n"
      "*** Update File: src/pages/Home.tsx\n"
      "@@ export default function Home() {\n"
      "   <h1>Old</h1>\n"
      "-  <p>remove this</p>\n"
      "+  <p>add this</p>\n"
      "*** Add File: src/pages/Scores.tsx\n"
      "+export default function Scores() {\n"
      "+  return <main>\u2026</main>;\n"
      "+}\n"
      "*** Delete File: src/old.ts\n"
      "*** End Patch\n"
      "In an Update File section each hunk starts with @@ (optionally followed by a line of the file to anchor at), "
      "then lines prefixed with a space (unchanged context), - (removed) or + (added); give 2\u20133 context lines "
      "around each change. *** Move to: new/path right after Update File renames the file. All of the patch applies "
      "or none of it.",
      {{"patch", property("string", "The whole patch, *** Begin Patch to *** End Patch.")}}, names({"patch"})));

  // Its arguments go straight to the fetch code in dispatch and not through the workspace call
  // that file tools use. It is in kReadOnlyTools, so several pages can be fetched together.
  catalogue.push_back(function(
      "fetch_url",
      "Fetch a web page (http/https) and return its text \u2014 documentation for a library or API you are about to "
      "use, rather than guessing its API. HTML is reduced to text; 2 MB at most.",
      {{"url", property("string")}}, names({"url"})));

  // Left out of kReadOnlyTools although it changes no file: a path moves the one preview the
  // student sees, so each call is finished before the next starts. Plan mode still allows it.
  catalogue.push_back(function(
      "preview_page",
      "What the student's preview shows right now: the page's route, title and visible text (the dev server's page "
      "reports itself every 1.5 s). With `path`, the preview goes to that page of the app first. Use it after a UI "
      "change to see the result as the student does, and when a request is about something on screen.",
      {{"path", property("string", "A route of the app to show first, e.g. /scores (optional).")}}, json::array()));

  // Runs alone like preview_page. The refusal for models that take no images names preview_page as
  // the substitute, so that tool must stay in the list beside this one.
  catalogue.push_back(function(
      "preview_screenshot",
      "A picture of the student's preview as an image (JPEG), for layout and visual checks; with `path` the preview "
      "goes to that page first. Costlier than preview_page \u2014 use it when the look matters, not for text.",
      {{"path", property("string", "A route of the app to show first (optional).")}}, json::array()));

  // The nullptr leaves "required" out altogether, where the preview tools send an empty array; in
  // both cases the model may call with no arguments.
  catalogue.push_back(function(
      "project_outputs",
      "Read the team's own work from this project's other activities on the platform \u2014 brainstorm notes, "
      "documents (problem definitions, PRDs, personas, plans) and screen designs. They are NOT files in this "
      "folder: read them here whenever the student refers to them (브레인스토밍, 문제 정의서, 기획서, 화면 "
      "설계\u2026) or attaches them with 가져오기, and build from what they say. Without activity_id: the list "
      "(title, type, session, when saved, a preview). With activity_id: that activity's content as text.",
      {{"activity_id", property("string", "An activity_id from the list. Leave it out to get the list.")}}, nullptr));

  // A picture it reads does not travel inside the tool message: it comes back as a separate image
  // message, which run_tool_calls adds after the results of the whole reply.
  catalogue.push_back(function(
      "linked_files",
      "Read the files the student linked from their computer with 가져오기 (\U0001F4CE 연결한 파일): documents "
      "(Word, 한글 .hwp/.hwpx, PDF, PowerPoint), spreadsheets and CSV, images, text. They are NOT in this folder "
      "\u2014 read them here, never search the folder for them. Without name: the list. With name: a document as "
      "its text, a spreadsheet's sheet as CSV (the list of sheets comes with it), a text file as it is \u2014 with "
      "line numbers, offset/limit to go through a long one \u2014 or an image as a picture. Take from them what the "
      "student asks for (questions, content, data, a look) and build it into the app. When the app needs the file "
      "itself, or its data in bulk, copy it in with copy_linked_file instead of re-typing it.",
      {{"name", property("string", "A file's name from the list. Leave it out to get the list.")},
       {"sheet", property("string", "A spreadsheet's sheet to read (default: the first).")},
       {"offset", property("integer", "First line to read (1-based). Default 1.")},
       {"limit", property("integer", "Number of lines. Default 400 for a document, 100 for data; at most 2000.")}},
      nullptr));

  // Unlike linked_files, this writes into the activity folder, so it is in kChangingTools and Plan
  // mode refuses it. Both name and target are required; the sheet falls back to the first one, as
  // its description says.
  catalogue.push_back(function(
      "copy_linked_file",
      "Copy a linked file into this folder when the app needs it: a CSV or Excel sheet for the database, an image "
      "or a PDF the app shows. `to` is the path in the folder (ending in / keeps the file's name). Converted by the "
      "extension of `to`: a spreadsheet's sheet to .csv or .json; a CSV to .json \u2014 an array of objects keyed "
      "by its header row, for `import rows from \"../data/x.json\"` in server code (bundled, so the deployed app "
      "has it too); a document to .txt or .md (its text). Text comes in as UTF-8 (Korean CSVs saved by Excel are "
      "converted). Anything else is copied as it is, at most 50 MB. Copy only what the app uses.",
      {{"name", property("string", "The file's name from linked_files.")},
       {"to", property("string", "Path in this folder, e.g. data/students.json or src/assets/.")},
       {"sheet", property("string", "For a spreadsheet: the sheet (default: the first).")}},
      names({"name", "to"})));

  // The schema of one answer choice, built apart because property() can't express nested objects.
  // Only the label is required, so whatever shows the options must accept one without a
  // description.
  json option = {{"type", "object"},
                 {"properties",
                  {{"label", property("string", "1\u20135 words")},
                   {"description", property("string", "What choosing it means (one short sentence)")}}},
                 {"required", names({"label"})}};
  // run_tool_calls looks for this exact name to end the run. Calls that follow it in the same
  // reply are still carried out first, and the run ends even if this call itself failed.
  catalogue.push_back(function(
      "ask_student",
      "Ask the student a question and wait for the answer: when the request is ambiguous, when a choice matters "
      "(what to build, how it should look, which data to keep), or before anything hard to undo. Offer 2\u20134 "
      "short options when there are clear choices (put the one you recommend first, with \"(추천)\"); the student "
      "can always type their own answer. This ends your turn: the answer arrives as their next message. Don't ask "
      "about details you can decide yourself.",
      {{"question", property("string", "The complete question, in the student's language.")},
       {"options", {{"type", "array"}, {"items", std::move(option)}}},
       {"multiple", property("boolean", "The student may pick several options.")}},
      names({"question"})));

  return catalogue;
}

}  // namespace orvane::agent
