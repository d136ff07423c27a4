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
#include "store/save_message.h"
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

void write_message_line(std::ostream& err, std::string_view message) {
  err << message_line(message);
}

int report_failure(std::ostream& err, std::string_view message, int status) {
  write_message_line(err, message);
  return status;
}

struct Tree {
  NodeList nodes;
  CollapsedList collapsed;
  TextArena& texts;  // where edits write their texts, kept with the file's bytes
  Slicing passes;    // how the whole-tree passes share out the processors
};

// The one edit of the run, by the fixed precedence. Returns kStatusOk when no
// edit was asked for or it succeeded, with `touched` set where the edit names
// a branch and `change` as the edit reports it; otherwise the message is
// written and its status returned.
int apply_edit(const Options& options, Tree& tree, std::string& touched, ListChange& change,
               std::ostream& err) {
  std::string error;
  change = {};
  bool done = true;
  if (!options.replace_spec.empty()) {
    if (options.at_id.empty()) {
      return report_failure(err, "use --em <numero> com --replace '[atual][novo]'", kStatusUsage);
    }
    done = replace_node_text(tree.nodes, tree.texts, options.at_id, options.replace_spec, change,
                             error);
    touched = options.at_id;
  } else if (!options.edit_text.empty()) {
    if (options.at_id.empty()) {
      return report_failure(err, "use --em <numero> com --eg <nome>", kStatusUsage);
    }
    done = edit_node(tree.nodes, tree.texts, options.at_id, options.edit_text, change, error);
    touched = options.at_id;
  } else if (!options.prune_id.empty()) {
    done = prune_node(tree.nodes, tree.collapsed, options.prune_id, change, error, tree.passes);
  } else if (!options.delete_id.empty()) {
    done = delete_node(tree.nodes, tree.collapsed, tree.texts, options.delete_id, change, error,
                       tree.passes);
  } else if (!options.from_id.empty() || !options.to_id.empty()) {
    if (options.from_id.empty() || options.to_id.empty()) {
      return report_failure(err, "use --de <origem> e --para <destino>", kStatusUsage);
    }
    done = move_node(tree.nodes, tree.collapsed, tree.texts, options.from_id, options.to_id, change,
                     error, tree.passes);
    touched = options.to_id;
  } else if (!options.add_text.empty()) {
    AddOutcome added;
    if (!add_node(tree.nodes, tree.collapsed, tree.texts, options.add_text, options.at_id, added,
                  tree.passes)) {
      // A position that is no id is an unusable number; a tree that cannot
      // take the branch there is a failed edit.
      return report_failure(err, added.error,
                            added.failure == AddFailure::invalid_id ? kStatusUsage : kStatusFailed);
    }
    change = added.change;
    touched = added.new_id;
  }
  return done ? kStatusOk : report_failure(err, error, kStatusFailed);
}

// The collapse, expand and search requests, in that order; the first failure
// ends the run.
int apply_view_requests(const Options& options, Tree& tree, std::ostream& err) {
  std::string error;
  if (options.collapse_requested &&
      !apply_collapse(tree.nodes, tree.collapsed, options.collapse_id, error, tree.passes)) {
    return report_failure(err, error, kStatusFailed);
  }
  if (options.expand_requested && !apply_expand(tree.collapsed, options.expand_id, error)) {
    return report_failure(err, error, kStatusUsage);
  }
  if (!options.search_text.empty() && !apply_search(tree.nodes, tree.collapsed, options.search_text,
                                                    options.at_id, error, tree.passes)) {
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
  return !loaded.bytes.view().empty() && !loaded.blank && !loaded.found_branch &&
         !loaded.found_galhos_key && !loaded.found_recolhidos_key;
}

// The note names the line where the (first) skipped object starts, so that
// the user finds it in the file without searching.
std::string kept_file_note(std::size_t skipped, std::size_t first_line, const std::string& path) {
  std::string count = std::to_string(skipped);
  std::string line = std::to_string(first_line);
  return (skipped == 1
              ? count + " objeto não pôde ser lido (na linha " + line + ")"
              : count + " objetos não puderam ser lidos (o primeiro na linha " + line + ")") +
         "; o arquivo anterior foi guardado em " + kept_file_name(path);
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

// Takes the lock, then reads the tree. A file that cannot be read, or that
// holds something but nothing of a tree, ends the run untouched.
// A run that changes no branch and asks for no collapse, expand or search
// needs no node list: a saved tree of the plain shape is printed from its
// lines.
bool changes_no_branch(const Options& options) {
  return options.replace_spec.empty() && options.edit_text.empty() && options.prune_id.empty() &&
         options.delete_id.empty() && options.from_id.empty() && options.to_id.empty() &&
         options.add_text.empty() && !options.collapse_requested && !options.expand_requested &&
         options.search_text.empty();
}

int lock_and_load(const std::string& path, const Options& options, ProcessorCount& processors,
                  TreeLock& lock, LoadedTree& loaded, std::ostream& err) {
  std::string error;
  if (!lock_tree(path, lock, error)) {
    return report_failure(err, error, kStatusFailed);
  }
  loaded = load_tree_file(path, &processors, changes_no_branch(options));
  if (loaded.changed_while_read) {
    return report_failure(err, "o arquivo mudou enquanto era usado: " + path, kStatusFailed);
  }
  if (loaded.read_failed) {
    return report_failure(err, "não foi possível ler: " + path, kStatusFailed);
  }
  if (holds_no_tree(loaded)) {
    return report_failure(err, "o arquivo não é uma árvore: " + path, kStatusFailed);
  }
  return kStatusOk;
}

// How many branches from the start of the list are known to stand in id
// order since the read, so that no pass over the ids finds that out again:
// all when the reader found the list in order and no id changed since (a
// prune only takes branches out); those before the ones the edit appended
// when it renumbered a list of the plain shape, which keeps its ids in the
// written form, and so in their order; none otherwise.
std::size_t in_order_as_read(const LoadedTree& loaded, const Tree& tree, const ListChange& change) {
  if (!loaded.in_id_order) {
    return 0;
  }
  if (change.kind != ListChange::Kind::ids) {
    return tree.nodes.size();
  }
  return loaded.plain_shape ? change.at : 0;
}

// What the save needs beside the tree: where it goes and what was read.
struct SaveRequest {
  ProcessorCount& processors;
  const std::string& path;
  const std::string& display_name;
  const TreeLock& lock;
  LoadedTree& loaded;
  const ListChange& change;  // what the edit did to the node list
};

// Saves the tree, with `meanwhile` rendering the printout's start while the
// bytes go to disk, and returns the run's status so far.
int save_tree(const SaveRequest& save, const Tree& tree, const IdOrder& order,
              const WhileSyncing& meanwhile, std::ostream& err) {
  // A run whose lock holds nothing found nowhere a save could go (see
  // lock_tree), and saving without the lock could lose another run's save.
  if (!save.lock.held) {
    return report_failure(err, save_failed_message(save.path), kStatusFailed);
  }
  // What the reader skipped is dropped by the save: the previous file is
  // written aside first, before the tree file is touched, and takes its
  // name only as the save commits, so that a failed save leaves an older
  // one as it was.
  std::string error;
  LoadedTree& loaded = save.loaded;
  StagedKeptFile kept;
  if (loaded.skipped_objects > 0 &&
      !stage_previous_file(save.path, loaded.bytes.view(), kept, error)) {
    return report_failure(err, error, kStatusFailed);
  }
  SaveContext context{save.path, loaded.bytes, document_slicing(&save.processors), meanwhile, {}};
  if (kept.staged()) {
    context.before_commit.commit = [&kept] { return commit_previous_file(kept); };
    context.before_commit.undo = [&kept] { take_back_previous_file(kept); };
  }
  // A run that changed nothing the file shows keeps the file's own bytes;
  // the flags the reader set say so without building the document.
  SaveOutcome saved =
      writes_back_file_bytes(loaded, save.display_name, save.change, tree.collapsed)
          ? keep_read_file(context)
          : save_read_tree(Document{save.display_name, tree.nodes, order, tree.collapsed,
                                    lines_as_read(loaded, tree.nodes, save.change)},
                           context);
  return report_save(saved, save.path, err);
}

Printout started_printout(const PrintRequest& request, ProcessorCount& processors) {
  return start_printout(request, printout_slicing(&processors), shape_check_slicing(&processors));
}

// What the run may take beside the printout: the thread that lets go of
// the file read, the legend, and what the streams take as they write.
constexpr std::size_t kRoomAfterPrintout = kThreadStack + (std::size_t{256} << 10);

// The save's `meanwhile`: starts the printout and renders its start while
// the saved bytes go to disk. Where memory is limited it also takes the
// memory the rest of the printout will need, held untouched in `room` and
// let go just before the printing, or throws, so that a run that cannot
// have it gives up inside the save, the tree file as it was and nothing
// printed. Under a limit on the address space the printout then starts no
// thread: a new thread may make an allocator of its own, which takes more
// of the address space than the printout itself. Where memory is not
// limited, no allocation of that size fails (memory that runs out ends the
// run by a kill), and nothing is held.
void render_while_syncing(const PrintRequest& request, ProcessorCount& processors,
                          Printout& printout, HeldMemory& room) {
  printout = started_printout(request, processors);
  render_ahead(printout, kRenderAhead);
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
  bool close_beside = slice_count(printout_slicing(&processors), request.order.size()) >= 2;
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

  // The processors, counted once for every pass of the run, and only once
  // one has work enough to share.
  ProcessorCount processors;

  // 2. Take turns with other runs on this tree, 3. load it, 4. and refuse
  // a file that holds no tree.
  std::string path = tree_file_path(options.tree_name);
  TreeLock lock;
  LoadedTree loaded;
  if (int status = lock_and_load(path, options, processors, lock, loaded, err);
      status != kStatusOk) {
    return status;
  }
  Tree tree{std::move(loaded.nodes), std::move(loaded.collapsed), loaded.bytes.texts(),
            pass_slicing(&processors)};

  // The display name follows the file's name, never its content.
  std::string display_name = display_name_of(path);

  // 5. At most one edit.
  std::string touched;
  ListChange change;
  if (int status = apply_edit(options, tree, touched, change, err); status != kStatusOk) {
    return status;
  }

  // 6. Collapse, expand, search.
  if (int status = apply_view_requests(options, tree, err); status != kStatusOk) {
    return status;
  }

  // 7. Normalise, and the id order once. A tree kept as its lines is in
  // order, and only the branches its collapsed list names are read.
  std::size_t in_order = in_order_as_read(loaded, tree, change);
  const BranchLines* lines = loaded.lines.read != nullptr ? &loaded.lines : nullptr;
  IdOrder order;
  if (lines != nullptr) {
    normalize_collapsed(
        lines->size(), [lines](std::size_t i) { return lines->id(i); }, tree.collapsed,
        tree.passes);
    order = listed_order(lines->size());
  } else {
    normalize_collapsed(tree.nodes, tree.collapsed, loaded.plain_shape ? in_order : 0, tree.passes);
    order = put_in_id_order(tree.nodes, in_order, tree.passes);
  }

  // 8. Keep the previous file where objects were skipped, 9. save,
  // rendering the start of the printout while the saved bytes go to disk;
  // it reaches the output only once the save succeeded. The touched
  // branch's ancestors are open on screen only.
  CollapsedList shown = tree.collapsed;
  reveal_ancestors(shown, touched);
  std::string_view search_root =
      options.search_text.empty() ? std::string_view{} : std::string_view{options.at_id};
  PrintRequest request{display_name,
                       tree.nodes,
                       order,
                       shown,
                       options.search_text,
                       search_root,
                       touched,
                       marking,
                       loaded.plain_shape && in_order == tree.nodes.size(),
                       lines};
  // Once the tree is saved nothing may fail for want of memory, or a saved
  // edit would be reported as a failure (and a script that retries would
  // make it twice) after part of the tree was printed. So all that comes
  // after the commit is had before it: the line written after the
  // printout, and the printout's memory (render_while_syncing).
  const std::string note =
      loaded.skipped_objects > 0
          ? message_line(kept_file_note(loaded.skipped_objects, loaded.first_skipped_line, path))
          : std::string();
  Printout printout;
  HeldMemory printing_room;
  auto meanwhile = [&] { render_while_syncing(request, processors, printout, printing_room); };
  SaveRequest save{processors, path, display_name, lock, loaded, change};
  if (int status = save_tree(save, tree, order, meanwhile, err); status != kStatusOk) {
    return status;
  }
  unlock_tree(lock);

  // 10. Print, then the legend.
  printing_room.release();
  print_tree(printout, request, processors, options.show_legend, loaded.bytes, out);

  // 11. The one line a successful run may write: where the skipped objects
  // are still to be found.
  err << note;
  return kStatusOk;
}

}  // namespace tilv
