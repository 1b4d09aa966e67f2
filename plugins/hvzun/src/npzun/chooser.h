// The modeless file chooser that "SelectFilesAsync" opens. One chooser per
// process. Main thread only.
#ifndef NPZUN_CHOOSER_H
#define NPZUN_CHOOSER_H

using SelectFilesCallback = void (*)(const char* paths, void* context);

// Opens the chooser; `callback(paths, context)` runs later on the main
// thread, once, with every chosen path followed by CR LF ("" when the user
// cancelled). When a chooser is open already, `callback("", context)` runs
// at once instead. `multiSelect` is not read: several files may always be
// chosen. `reserved` is kept as the opener's tag (see
// SelectFilesAsyncCloseOwn_mac).
void SelectFilesAsync_mac(bool multiSelect, SelectFilesCallback callback, void* context,
                          void* reserved);

// Closes an open chooser without an answer: its callback runs once with
// paths == nullptr so the context can be freed (nothing reaches the page).
// Nothing when none is open.
void SelectFilesAsyncClose_mac();

// The same, but only when the open chooser was opened with `owner` as its
// `reserved` tag: an object closes its own chooser, never another's.
void SelectFilesAsyncCloseOwn_mac(const void* owner);

#endif
