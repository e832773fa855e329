// The activity folder's paths and file operations as the agent's tools use
// them: they live in activity/paths.h, below both the agent and the linked
// files, and are named here so the tools keep calling them unqualified.
#pragma once

#include "activity/paths.h"

namespace orvane::agent {

using activity::beneath_error;
using activity::io_error_text;
using activity::kNotRegular;
using activity::kOutside;
using activity::kPathHoldsNul;
using activity::open_in;
using activity::open_raw_in;
using activity::open_regular;
using activity::open_regular_in;
using activity::open_root;
using activity::open_root_at;
using activity::Place;
using activity::place_in;
using activity::read_in;
using activity::read_no_follow;
using activity::read_rest;
using activity::resolve;
using activity::resolve_from;
using activity::resolve_in;
using activity::Root;
using activity::shown;
using activity::shown_base;
using activity::shown_from;
using activity::write_in;
using activity::write_no_follow;

}  // namespace orvane::agent
