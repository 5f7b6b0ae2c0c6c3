// The pool that runs the program's own background jobs: listings, walks,
// task commits, sync, renders off the UI thread, the freeing of big values.
// It is apart from Qt's global pool because Qt splits an image's smooth
// scale and its format conversions over the global pool and waits for the
// parts on the calling thread: a paint on the UI thread would otherwise
// queue behind our jobs.
#pragma once

class QThreadPool;

namespace tavrik_desktop::background {

// The pool, made at its first use with as many threads as the global pool
// has. Any thread. When the application object ends it waits for every job
// given it, and for the jobs those give it, before Qt's global pool goes
// (jobs of ours may still split their own images over that one); at the
// process's exit it waits once more for anything given it since.
QThreadPool& pool();

} // namespace tavrik_desktop::background
