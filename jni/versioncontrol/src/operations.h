// The operations behind the natives, on texts in the ANSI code page.
#pragma once
#include <string>
#include <string_view>

namespace farnholt {

// Result of a catalogue operation: its status and the text handed to the caller.
struct Outcome {
  int status = -1;
  std::string output;
};

// One catalogue row: the failure message, the preset output, and whether the status tests for
// "aborted" (0, or 1 when aborted, on success) or not (0 on success), with the failure value.
struct CatalogueRow {
  const char *failure_message;
  const char *preset;
  bool tests_aborted;
  int failed;
};

Outcome check_in(std::string_view path);
Outcome add_to_source(std::string_view path);
Outcome check_out(std::string_view path, bool reserved);
Outcome command(std::string_view text);
Outcome add(std::string_view path, bool keep_checked_out);
Outcome make_dir(std::string_view path, bool make_path);
Outcome undo_check_out(std::string_view path);
Outcome list_recursive(std::string_view path);
Outcome remove_name(std::string_view path);
Outcome move(std::string_view from, std::string_view to);
Outcome set_activity(std::string_view view, std::string_view activity);
Outcome dump(std::string_view path);
Outcome describe(std::string_view object_id);
Outcome diff_predecessor(std::string_view path);
Outcome update_print_snapshot(std::string_view path);
Outcome get_activities(std::string_view view);
Outcome get_oid(std::string_view path);
Outcome get_vob_family(std::string_view vob_object_id);
Outcome get_vob_tags();
Outcome get_view_tags();
Outcome get_project_root(std::string_view object_id, std::string_view vob);
Outcome get_stream(std::string_view view);
Outcome get_orbit_project_tag(std::string_view stream);
Outcome get_orbit_integration_stream_tag(std::string_view project, std::string_view project_vob);

// Starts the tool as a process for "diff -pred"; its exit code, or -1 when it cannot start.
int verify_diff(std::string_view path);

// Element status of one path, following symbolic links (at most 32).
int element_status(std::string_view path);
int start_bulk_status(std::string_view quoted_paths);
int bulk_status(std::string_view path);
std::string view_info(std::string_view path);

int set_file_writeable(std::string_view path);
int set_file_read_only(std::string_view path);
std::string mount_points(std::string_view device);
std::string file_system(std::string_view root);

}  // namespace farnholt
