#include "team/repo_jobs.h"

#include "template/template.h"

namespace orvane::team {

Result<gitsync::Saved> follower_job(const GitArgs& args, const std::string& title) {
  bool switched = TRY(gitsync::retarget(args.folder, args.url));
  auto repository = TRY(gitsync::open(args.folder, args.url));
  (void)gitsync::set_role(repository.get(), "follower");
  auto remote = TRY(gitsync::fetch(repository.get(), args.headers));
  gitsync::Saved saved;
  if (!remote) {
    if (switched) {
      if (auto written = template_::write_starter(args.folder, title); !written) {
        return fail("starter: " + written.error());
      }
    }
  } else {
    auto main = gitsync::head(repository.get());
    if (!main || !(*main == *remote)) {
      gitsync::Reset reset = TRY(gitsync::reset_to(repository.get(), *remote));
      saved.backup = reset.backup;
      saved.plain_links = std::move(reset.plain_links);
    }
  }
  saved.head = gitsync::head(repository.get());
  return saved;
}

}  // namespace orvane::team
