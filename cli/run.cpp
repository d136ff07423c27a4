#include "cli/run.h"

#include <new>

#include "base/system.h"
#include "cli/options.h"
#include "display/colours.h"
#include "display/render.h"
#include "display/shown_text.h"
#include "store/document.h"
#include "store/kept_file.h"
#include "store/lock.h"
#include "store/paths.h"
#include "store/reader.h"
#include "store/writer.h"
#include "tree/edits.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

constexpr std::string_view kPrefix = "tilvor: ";

// A message echoes values from the command line; their control bytes (a line
// feed or an escape sequence inside an id or a tree name) are shown escaped,
// as in the printed tree, so that the message stays one line and cannot
// steer the terminal.
std::string message_line(std::string_view message) {
  std::string line(kPrefix);
  line.reserve(kPrefix.size() + message.size() + 1);
  append_shown(line, message);
  line += '\n';
  return line;
}

int report_failure(std::ostream& err, std::string_view message, int status) {
  err << message_line(message);
  return status;
}

// What the steps of a run on a tree share, from the lock on.
struct TreeRun {
  const Options& options;
  // The processors, counted once for every pass of the run, and only once
  // one has work enough to share.
  ProcessorCount processors;
  Slicing passes = pass_slicing(&processors);  // how the whole-tree passes share them out
  std::string path;
  std::string display_name;  // follows the file's name, never its content
  TreeLock lock;
  // The lists the run changes; edits write their texts into its bytes' arena.
  LoadedTree loaded;
  std::string touched;  // the branch the edit names
  ListChange change;    // what the edit did to the node list, as it reports it

  explicit TreeRun(const Options& given)
      : options(given),
        path(tree_file_path(given.tree_name)),
        display_name(display_name_of(path)) {}
};

// The one edit of the run, by the fixed precedence. Returns kStatusOk when no
// edit was asked for or it succeeded; otherwise the message is written and
// its status returned.
int apply_edit(TreeRun& run, std::ostream& err) {
  const Options& options = run.options;
  NodeList& nodes = run.loaded.nodes;
  CollapsedList& collapsed = run.loaded.collapsed;
  TextArena& texts = run.loaded.bytes.texts();
  // The renumbering of an add, a delete or a move writes an id that keeps
  // its size over its old bytes in the run's copy of the file, rather than
  // into more memory (an add's peak at a million branches 1.54 times the
  // file, from 1.64), unless that copy is to be kept aside as the previous
  // file.
  if (run.loaded.notes.skipped_objects == 0) {
    run.loaded.bytes.allow_rewrites();
  }
  std::string error;
  bool done = true;
  if (!options.replace_spec.empty()) {
    if (options.at_id.empty()) {
      return report_failure(err, "use --em <numero> com --replace '[atual][novo]'", kStatusUsage);
    }
    done = replace_node_text(nodes, texts, options.at_id, options.replace_spec, run.change, error);
    run.touched = options.at_id;
  } else if (!options.edit_text.empty()) {
    if (options.at_id.empty()) {
      return report_failure(err, "use --em <numero> com --eg <nome>", kStatusUsage);
    }
    done = edit_node(nodes, texts, options.at_id, options.edit_text, run.change, error);
    run.touched = options.at_id;
  } else if (!options.prune_id.empty()) {
    done = prune_node(nodes, collapsed, options.prune_id, run.change, error, run.passes,
                      run.loaded.plain_shape);
  } else if (!options.delete_id.empty()) {
    done = delete_node(nodes, collapsed, texts, options.delete_id, run.change, error, run.passes,
                       run.loaded.plain_shape);
  } else if (!options.from_id.empty() || !options.to_id.empty()) {
    if (options.from_id.empty() || options.to_id.empty()) {
      return report_failure(err, "use --de <origem> e --para <destino>", kStatusUsage);
    }
    done = move_node(nodes, collapsed, texts, options.from_id, options.to_id, run.change, error,
                     run.passes, run.loaded.plain_shape);
    run.touched = options.to_id;
  } else if (!options.add_text.empty()) {
    AddOutcome added;
    if (!add_node(nodes, collapsed, texts, options.add_text, options.at_id, added, run.passes,
                  run.loaded.plain_shape)) {
      // A position that is no id is an unusable number; a tree that cannot
      // take the branch there is a failed edit.
      return report_failure(err, added.error,
                            added.failure == AddFailure::invalid_id ? kStatusUsage : kStatusFailed);
    }
    run.change = added.change;
    run.touched = added.new_id;
  }
  return done ? kStatusOk : report_failure(err, error, kStatusFailed);
}

// The collapse, expand and search requests, in that order; the first failure
// ends the run.
int apply_view_requests(TreeRun& run, std::ostream& err) {
  const Options& options = run.options;
  NodeList& nodes = run.loaded.nodes;
  CollapsedList& collapsed = run.loaded.collapsed;
  std::string error;
  // An edit that changed no id left a list of the plain shape as it was,
  // in id order; the others may have appended branches after its end.
  bool plain = run.loaded.plain_shape && run.change.kind != ListChange::Kind::ids;
  if (options.collapse_requested &&
      !apply_collapse(nodes, collapsed, options.collapse_id, error, run.passes, plain)) {
    return report_failure(err, error, kStatusFailed);
  }
  if (options.expand_requested && !apply_expand(collapsed, options.expand_id, error)) {
    return report_failure(err, error, kStatusUsage);
  }
  if (!options.search_text.empty() &&
      !apply_search(nodes, collapsed, options.search_text, options.at_id, error, run.passes)) {
    return report_failure(err, error, kStatusFailed);
  }
  return kStatusOk;
}

// The status of the save, its message written when it failed. A save that
// kept the file checked it against the read as its last step, after the
// sync, so the printout starts from a file known to be the one read.
int report_save(SaveOutcome saved, const std::string& path, std::ostream& err) {
  if (saved == SaveOutcome::file_changed) {
    return report_failure(err, "o arquivo mudou enquanto era usado: " + path, kStatusFailed);
  }
  if (saved == SaveOutcome::failed) {
    return report_failure(err, save_failed_message(path), kStatusFailed);
  }
  return kStatusOk;
}

// A file that is there and holds something, but nothing of a tree: no
// branch and neither key. Saving over it would put an empty tree in the
// place of the user's file (a slip of the tree name), so the run stops.
bool holds_no_tree(const LoadedTree& loaded) {
  const ScanNotes& notes = loaded.notes;
  return !loaded.bytes.view().empty() && !notes.blank && loaded.nodes.empty() &&
         !notes.galhos_key && !notes.recolhidos_key;
}

// The line that says where the skipped objects are still to be found, or
// none. It names the line where the (first) skipped object starts, so that
// the user finds it in the file without searching.
std::string kept_file_note(const LoadedTree& loaded, const std::string& path) {
  if (loaded.notes.skipped_objects == 0) {
    return {};
  }
  std::string count = std::to_string(loaded.notes.skipped_objects);
  std::string line = std::to_string(loaded.notes.first_skipped_line);
  return message_line(
      (loaded.notes.skipped_objects == 1
           ? count + " objeto não pôde ser lido (na linha " + line + ")"
           : count + " objetos não puderam ser lidos (o primeiro na linha " + line + ")") +
      "; o arquivo anterior foi guardado em " + kept_file_name(path));
}

// A run that names no tree, or asks for help or the version: answered
// alone, with no tree read, locked or written.
int answer_without_tree(const Options& options, Marking marking, std::ostream& out,
                        std::ostream& err) {
  if (options.info != InfoRequest::None) {
    out << (options.info == InfoRequest::Help ? help_text() : version_text());
    return kStatusOk;
  }
  if (options.show_legend) {
    print_legend(out, marking);
    return kStatusOk;
  }
  err << usage_line();
  return kStatusUsage;
}

// A run that changes no branch and asks for no collapse, expand or search
// needs no node list: a saved tree of the plain shape is printed from its
// lines.
bool changes_no_branch(const Options& options) {
  return options.replace_spec.empty() && options.edit_text.empty() && options.prune_id.empty() &&
         options.delete_id.empty() && options.from_id.empty() && options.to_id.empty() &&
         options.add_text.empty() && !options.collapse_requested && !options.expand_requested &&
         options.search_text.empty();
}

// Takes the lock, then reads the tree. A file that cannot be read, or that
// holds something but nothing of a tree, ends the run untouched.
int lock_and_load(TreeRun& run, std::ostream& err) {
  std::string error;
  if (!lock_tree(run.path, run.lock, error)) {
    return report_failure(err, error, kStatusFailed);
  }
  run.loaded = load_tree_file(run.path, &run.processors, changes_no_branch(run.options));
  if (run.loaded.changed_while_read) {
    return report_failure(err, "o arquivo mudou enquanto era usado: " + run.path, kStatusFailed);
  }
  if (run.loaded.read_failed) {
    return report_failure(err, "não foi possível ler: " + run.path, kStatusFailed);
  }
  if (holds_no_tree(run.loaded)) {
    return report_failure(err, "o arquivo não é uma árvore: " + run.path, kStatusFailed);
  }
  return kStatusOk;
}

// How many branches from the start of the list are known to stand in id
// order since the read, so that no pass over the ids finds that out again
// (the map's step 7 says when).
std::size_t in_order_as_read(const TreeRun& run) {
  if (!run.loaded.in_id_order) {
    return 0;
  }
  if (run.change.kind != ListChange::Kind::ids) {
    return run.loaded.nodes.size();
  }
  return run.loaded.plain_shape ? run.change.at : 0;
}

// True when the nodes in id order are known to be of the plain shape: the
// reader found them so, and the edit kept them so. The renumbering rules keep
// such a list's ids written plainly, each once and under its parent, so the
// one thing left to know is that the branches the edit appended (an add's
// new one, a move's block under its new id) are written plainly too: they all
// lie under the touched id, which no branch of the list holds otherwise. An
// add at 1 of a million branches then skips the printout's check of every
// id: 0.95 of the run's instructions. So is the whole list once the edit's
// branches are merged into it, which the normalise then searches.
bool plain_after_edit(const TreeRun& run, std::size_t in_order) {
  return run.loaded.plain_shape &&
         (in_order == run.loaded.nodes.size() || join_parts(id_parts(run.touched)) == run.touched);
}

// Saves the tree, with `meanwhile` rendering the printout's start while the
// bytes go to disk, and returns the run's status so far.
int save_tree(TreeRun& run, const WhileSyncing& meanwhile, std::ostream& err) {
  // A run whose lock holds nothing found nowhere a save could go (see
  // lock_tree), and saving without the lock could lose another run's save.
  if (!run.lock.held) {
    return report_failure(err, save_failed_message(run.path), kStatusFailed);
  }
  // What the reader skipped is dropped by the save: the previous file is
  // written aside first, before the tree file is touched, and takes its
  // name only as the save commits, so that a failed save leaves an older
  // one as it was.
  std::string error;
  LoadedTree& loaded = run.loaded;
  StagedKeptFile kept;
  if (loaded.notes.skipped_objects > 0 &&
      !stage_previous_file(run.path, loaded.bytes.view(), kept, error)) {
    return report_failure(err, error, kStatusFailed);
  }
  SaveContext context{run.path, loaded.bytes, document_slicing(&run.processors), meanwhile, {}};
  if (kept.staged()) {
    context.before_commit.commit = [&kept] { return commit_previous_file(kept); };
    context.before_commit.undo = [&kept] { take_back_previous_file(kept); };
  }
  // A run that changed nothing the file shows keeps the file's own bytes;
  // the flags the reader set say so without building the document.
  SaveOutcome saved =
      writes_back_file_bytes(loaded, run.display_name, run.change, loaded.collapsed)
          ? keep_read_file(context)
          : save_read_tree(Document{run.display_name, loaded.nodes, loaded.collapsed,
                                    lines_as_read(loaded, loaded.nodes, run.change)},
                           context);
  return report_save(saved, run.path, err);
}

Printout started_printout(const PrintRequest& request, ProcessorCount& processors) {
  return start_printout(request, printout_slicing(&processors), shape_check_slicing(&processors));
}

// What the run may take beside the printout: the thread that lets go of
// the file read, the legend, and what the streams take as they write.
constexpr std::size_t kRoomAfterPrintout = kThreadStack + (std::size_t{256} << 10);

// The save's `meanwhile`: starts the printout and renders its start while
// the saved bytes go to disk. Where memory is limited it also holds in
// `room` the memory the rest of the printout will need, or throws, so that
// a run that cannot have it gives up inside the save (the map's step 10).
// Where memory is not limited, no allocation of that size fails (memory
// that runs out ends the run by a kill), and nothing is held.
void render_while_syncing(const PrintRequest& request, ProcessorCount& processors,
                          std::size_t ahead, Printout& printout, HeldMemory& room) {
  printout = started_printout(request, processors);
  render_ahead(printout, ahead);
  if (!memory_limited()) {
    return;
  }
  if (address_space_limited()) {
    finish_on_calling_thread(printout);
  }
  if (!room.hold(printout_memory_bound(printout) + kRoomAfterPrintout)) {
    throw std::bad_alloc();
  }
}

// Writes the printout, what was rendered ahead first, and the legend when
// asked for. Beside them, where the tree is large enough to share out its
// printout, the file read is let go of: where the save renamed over it,
// that last close frees its pages (6 ms at a million branches, a run of
// 0.94 times the time on 15 processors, 0.975 on two).
void print_tree(Printout& printout, const PrintRequest& request, ProcessorCount& processors,
                bool show_legend, FileBytes& read, std::ostream& out) {
  bool close_beside = slice_count(printout_slicing(&processors), printed_count(request)) >= 2;
  for_each_slice(close_beside ? 2 : 1, [&](std::size_t slice) {
    if (slice == 1) {
      read.close_file();
      return;
    }
    if (!printout.state) {
      printout = started_printout(request, processors);
    }
    finish_printout(printout, out);
    if (show_legend) {
      out << '\n';
      print_legend(out, request.marking);
    }
    out.flush();
  });
}

}  // namespace

RunSettings settings_from_environment(const char* no_color) {
  return {no_color == nullptr || *no_color == '\0'};
}

int run(const std::vector<std::string>& arguments, const RunSettings& settings, std::ostream& out,
        std::ostream& err) {
  // Without colours the printout and the legend say the same with marks;
  // nothing else the run writes holds a colour.
  Marking marking = settings.colours ? Marking::colours : Marking::plain;

  // 1. Parse. Help, version and a run without a tree end here.
  Options options = parse_options(arguments);
  if (options.info != InfoRequest::None || options.tree_name.empty()) {
    return answer_without_tree(options, marking, out, err);
  }

  // 2. Take turns with other runs on this tree, 3. load it, 4. and refuse
  // a file that holds no tree.
  TreeRun run(options);
  if (int status = lock_and_load(run, err); status != kStatusOk) {
    return status;
  }

  // 5. At most one edit, 6. collapse, expand, search.
  if (int status = apply_edit(run, err); status != kStatusOk) {
    return status;
  }
  if (int status = apply_view_requests(run, err); status != kStatusOk) {
    return status;
  }

  // 7. The id order once, and normalise. A tree kept as its lines is in
  // order, and only the ids its collapsed list's searches reach are read.
  NodeList& nodes = run.loaded.nodes;
  std::size_t in_order = in_order_as_read(run);
  std::size_t plain = run.loaded.plain_shape ? in_order : 0;
  const BranchLines* lines = run.loaded.lines.read != nullptr ? &run.loaded.lines : nullptr;
  if (lines == nullptr) {
    put_in_id_order(nodes, in_order, plain, run.passes);
  }
  plain = plain_after_edit(run, in_order) ? nodes.size() : plain;
  if (lines != nullptr) {
    normalize_collapsed(
        lines->size(), [lines](std::size_t i) { return lines->id(i); }, run.loaded.collapsed,
        run.passes);
  } else {
    normalize_collapsed(nodes, run.loaded.collapsed, plain, run.passes);
  }

  // 8. Keep the previous file where objects were skipped, 9. save,
  // rendering the start of the printout while the saved bytes go to disk;
  // it reaches the output only once the save succeeded. The touched
  // branch's ancestors are open on screen only.
  CollapsedList shown = run.loaded.collapsed;
  reveal_ancestors(shown, run.touched);
  std::string_view search_root =
      options.search_text.empty() ? std::string_view{} : std::string_view{options.at_id};
  PrintRequest request{
      run.display_name,      nodes, shown, options.search_text, search_root, run.touched, marking,
      plain == nodes.size(), lines};
  // Once the tree is saved nothing may fail for want of memory, or a saved
  // edit would be reported as a failure (and a script that retries would
  // make it twice) after part of the tree was printed. So all that comes
  // after the commit is had before it: the line written after the
  // printout, and the printout's memory (render_while_syncing).
  const std::string note = kept_file_note(run.loaded, run.path);
  Printout printout;
  HeldMemory printing_room;
  // A save that keeps the file read syncs a file that is on disk already as
  // a rule: rendering ahead of that sync only held the printout's workers
  // back (a view of a million branches 0.92 of the wall on 15 cores without
  // it, 0.85 pinned to two).
  std::size_t ahead =
      writes_back_file_bytes(run.loaded, run.display_name, run.change, run.loaded.collapsed)
          ? 0
          : kRenderAhead;
  auto meanwhile = [&] {
    render_while_syncing(request, run.processors, ahead, printout, printing_room);
  };
  if (int status = save_tree(run, meanwhile, err); status != kStatusOk) {
    return status;
  }
  unlock_tree(run.lock);

  // 10. Print, then the legend. 11. The one line a successful run may
  // write: where the skipped objects are still to be found.
  printing_room.release();
  print_tree(printout, request, run.processors, options.show_legend, run.loaded.bytes, out);
  err << note;
  return kStatusOk;
}

}  // namespace tilv
