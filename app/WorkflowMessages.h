#pragma once
// Messages that pages and their workers send to the main window (their parent). Messages marked
// "sent" must be sent (SendMessage): the sender relies on their effect being complete.
#include <windows.h>

// wParam: dialog id of the sending flow page; lParam: signed step. Sent.
inline constexpr UINT WM_PAGE_NAVIGATE = WM_USER + 2;
// wParam: option 0..5 (desktop, documents, favourites, drivers, Wi-Fi, Wi-Fi keys); returns the backup
// options page's check state. Sent.
inline constexpr UINT WM_QUERY_BACKUP_OPTION = WM_USER + 3;
// wParam 2 (USB tab): lParam 0 disable, 1 enable, 2 click; wParam 3 (Ghost tab): 0 disable, else enable. Sent.
inline constexpr UINT WM_TAB_STATE = WM_USER + 4;
// Copies the program into the work folder. Posted.
inline constexpr UINT WM_INSTALL_SELF_COPY = WM_USER + 5;
// Compares the program's version with the catalogue's. Posted.
inline constexpr UINT WM_CHECK_VERSION = WM_USER + 6;
// USB arrivals and removals refresh the USB page from now on. Sent.
inline constexpr UINT WM_USB_WATCH_ON = WM_USER + 7;
// The catalogue tables are filled. Sent.
inline constexpr UINT WM_CATALOGUE_READY = WM_USER + 8;
// The Ghost page can show its backup path. Sent.
inline constexpr UINT WM_GHOST_READY = WM_USER + 9;
// The work folder is chosen. Sent.
inline constexpr UINT WM_WORKDIR_READY = WM_USER + 10;
// Starts the download page's job.
inline constexpr UINT WM_START_DOWNLOAD = WM_USER + 11;
// Starts the reboot page's preparation.
inline constexpr UINT WM_START_REBOOT_PREP = WM_USER + 12;
// Shows the protected-volume dialog beside the main window. Posted.
inline constexpr UINT WM_SHOW_ADINFO = WM_USER + 17;
// Restart the computer once the program has ended; closes the main window. Sent.
inline constexpr UINT WM_RESTART_AND_EXIT = WM_USER + 21;
