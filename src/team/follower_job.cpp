/*
 * Brings a follower's folder to the team's fetched commit: follower_job does the repository work
 * itself, while follower_step packs the same inputs into a "follow" request for gitsync::confined,
 * which is the way TeamLoop takes.
 */
#include "team/repo_jobs.h"

#include "gitsync/confined.h"

#include "template/template.h"

namespace orvane::team {

Result<gitsync::Saved> follower_job(const gitsync::TeamRemote& team, const std::string& title) {
  bool switched = TRY(gitsync::retarget(team.folder, team.url));
  auto repository = TRY(gitsync::open(team.folder, team.url));
  (void)gitsync::set_role(repository.get(), "follower");
  auto remote = TRY(gitsync::fetch(repository.get(), team.url, team.headers));
  gitsync::Saved saved;
  // No remote commit yet: starter files are written only when retarget has just switched the
  // folder; otherwise its files stay as they are.
  if (!remote) {
    if (switched) {
      if (auto written = template_::write_starter(team.folder, title); !written) {
        return fail("starter: " + written.error());
      }
    }
  } else {
    auto main = gitsync::head(repository.get());
    // A folder without a commit of its own is reset too; equal heads need nothing.
    if (!main || !(*main == *remote)) {
      gitsync::Reset reset = TRY(gitsync::reset_to(repository.get(), *remote));
      saved.backup = reset.backup;
      saved.plain_links = std::move(reset.plain_links);
    }
  }
  saved.head = gitsync::head(repository.get());
  return saved;
}

Result<gitsync::Saved> follower_step(const gitsync::TeamRemote& team, const std::string& title) {
  gitsync::wire::Request request;
  request.step = "follow";
  request.folder = team.folder;
  request.url = team.url;
  request.headers = team.headers;
  request.author = team.author;
  request.title = title;
  return gitsync::confined::run_saved(request);
}

}  // namespace orvane::team
