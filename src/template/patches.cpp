// The five starter patches; see patches.h.
#include "template/patches.h"

#include <array>
#include <string_view>

namespace orvane::template_ {
namespace {

// clang-format off
// The guide's device-features section as it is now; patches 4 and 5 bring
// both older wordings to it.
constexpr std::string_view current_device_section = R"patch(## Camera, microphone and other device features

- Ask for the camera, the microphone, the location or the clipboard only after a click, never when the page loads, and say first what the feature is for.
- When a request is refused, tell the student how to allow it on every computer: on Windows, Settings > Privacy & security > Camera (or Microphone, Location) and turn on access for apps; on macOS, System Settings > Privacy & Security > Camera (or Microphone, Location Services); in the browser, the icon left of the address. Show these instructions in the page, in Korean.
- Ask for the camera with plain constraints (`{ video: true }`) or ideal values only; when a request with a constraint fails, try again with plain ones, and let the student choose among the cameras (`enumerateDevices`).
- Beside every camera button offer a file picker (`<input type="file" accept="image/*">`), so that the feature works without a camera too.
- When the location fails, go on from a default position (the centre of Seoul) and let the student change it.
- Webcam recognition (faces, hands, poses) and speech (recognition and reading aloud) run in the browser with JavaScript libraries or the Web Speech API; check that the feature exists and say so in the page when it does not.

)patch";

const std::array<StarterPatch, 5> patches = {{
  // The page outlet fills the rest of the height as a block, so that a page's
  // centred, width-limited content spans the full width.
  {"src/components/AppLayout.tsx",
   R"patch(      </header>
      <Outlet />
    </div>
)patch",
   R"patch(      </header>
      <div className="min-h-0 flex-1">
        <Outlet />
      </div>
    </div>
)patch"},
  // Korean breaks between words; long unbroken strings still wrap.
  {"src/index.css",
   R"patch(  body {
    @apply bg-background text-foreground;
  }
)patch",
   R"patch(  body {
    @apply bg-background text-foreground;
    word-break: keep-all;
    overflow-wrap: anywhere;
  }
)patch"},
  // A plain CREATE in SCHEMA no longer fails on the second start.
  {"server/db.ts",
   R"patch(function runSchema(connection: DatabaseSync) {
  connection.exec(SCHEMA);
}
)patch",
   R"patch(// SQLite refuses a second CREATE of the same table, index, view or trigger:
// the schema runs with every CREATE in its IF NOT EXISTS form, so that it can
// run again on every start.
const PLAIN_CREATE =
  /\bCREATE(\s+(?:TEMP|TEMPORARY)\b)?(\s+(?:UNIQUE|VIRTUAL)\b)?\s+(TABLE|INDEX|VIEW|TRIGGER)\b(?!\s+IF\s+NOT\s+EXISTS\b)/gi;

function ifNotExists(sql: string): string {
  return sql.replace(PLAIN_CREATE, (_match, temporary = "", modifier = "", kind: string) => `CREATE${temporary}${modifier} ${kind} IF NOT EXISTS`);
}

function runSchema(connection: DatabaseSync) {
  connection.exec(ifNotExists(SCHEMA));
}
)patch"},
  // The device-features section of the guide: the earlier wording.
  {"AGENTS.md",
   R"patch(## Camera, microphone and other device features

- Ask for the camera or the microphone only after a click, and say in the page what it is for.
- When the browser refuses, tell the student to allow the camera or the microphone in the browser's site settings.
- For the location, use `navigator.geolocation` and show a message when it fails.
- Webcam recognition (faces, hands, poses) runs in the browser with JavaScript libraries.

)patch",
   current_device_section},
  // The device-features section of the guide: the oldest wording.
  {"AGENTS.md",
   R"patch(## Camera, microphone and other device features

- Ask for the camera only after a click.
- When the camera is refused, tell the student to open System Settings > Privacy & Security > Camera on the Mac and allow it there.

)patch",
   current_device_section},
}};
// clang-format on

}  // namespace

std::span<const StarterPatch> starter_patches() { return patches; }

}  // namespace orvane::template_
