// WynAppDlg: the Kestavor property dialog.
#ifndef WYN_WYNAPPDLG_H
#define WYN_WYNAPPDLG_H

#include "WynCtrl.h"

#if defined(_WIN32)
#include <windows.h>
#if defined(WYNAPPDLG_BUILDING)
#define WYNAPPDLG_API __declspec(dllexport)
#else
#define WYNAPPDLG_API __declspec(dllimport)
#endif
#else
typedef struct HWND__* HWND;
#define WYNAPPDLG_API __attribute__((visibility("default")))
#endif

// What the dialog returns when the user accepted or cancelled it.
#define WYN_DLG_OK 1
#define WYN_DLG_CANCEL 2

// Shows the parameters of list for editing in a modal dialog owned by owner and returns once
// the user has closed it. On WYN_DLG_OK the list holds the edited parameters, in the order the
// user left them; on any other result (cancelled, or the dialog could not be shown: -1) the
// list is exactly as it was passed.
WYNAPPDLG_API int WynDlgAppKestavor(HWND owner, WynParamList* list);

#endif
