// The list-view control and its header control.
#pragma once

#include "Dpi.h"
#include "Wnd.h"

#include <commctrl.h>

#include <span>
#include <string>

namespace fw {

class CHeaderCtrl : public CWnd {
public:
    int GetItemCount() const { return static_cast<int>(SendMessage(HDM_GETITEMCOUNT)); }
    // Reads the fields that item.mask names.
    BOOL GetItem(int index, HDITEMW& item) const
    {
        return static_cast<BOOL>(
            SendMessage(HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
    }
    // Writes the fields that item.mask names.
    BOOL SetItem(int index, const HDITEMW& item) const
    {
        return static_cast<BOOL>(
            SendMessage(HDM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
    }
};

// One column of a report-view list: its caption, width in pixels at 96 DPI and alignment.
struct ListColumn {
    const wchar_t* title;
    int width;
    int format = LVCFMT_LEFT;
};

class CListCtrl : public CWnd {
public:
    // Gives a list without columns these, in this order, their widths at `dpi`.
    void InsertColumns(std::span<const ListColumn> columns, UINT dpi = kDefaultDpi) const
    {
        int index = 0;
        for (const ListColumn& column : columns)
            InsertColumn(index++, column.title, column.format, ScaleForDpi(column.width, dpi));
    }
    // Every column's width, as it is now, from `oldDpi` to `newDpi`.
    void ScaleColumnWidths(UINT oldDpi, UINT newDpi) const
    {
        const int count = static_cast<int>(GetHeaderCtrl().SendMessage(HDM_GETITEMCOUNT));
        for (int column = 0; column < count; ++column)
            SetColumnWidth(column, ::MulDiv(GetColumnWidth(column), static_cast<int>(newDpi),
                                            static_cast<int>(oldDpi)));
    }
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }

    // Inserts an item with text only; returns its index, or -1.
    int InsertItem(int index, const wchar_t* text) const
    {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = index;
        item.pszText = const_cast<wchar_t*>(text);
        return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    }
    // Inserts an item with its text and parameter (lParam) in one message; the text may be
    // LPSTR_TEXTCALLBACKW. Returns its index, or -1.
    int InsertItem(int index, const wchar_t* text, LPARAM data) const
    {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = index;
        item.pszText = const_cast<wchar_t*>(text);
        item.lParam = data;
        return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    }
    BOOL SetItemText(int index, int subItem, const wchar_t* text) const
    {
        LVITEMW item{};
        item.iSubItem = subItem;
        item.pszText = const_cast<wchar_t*>(text);
        return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(index),
                                             reinterpret_cast<LPARAM>(&item)));
    }
    // The control copies at most the buffer's size and says how much it copied, so the buffer
    // grows until the text fits with room to spare.
    std::wstring GetItemText(int index, int subItem) const
    {
        std::wstring text(64, L'\0');
        for (;;) {
            LVITEMW item{};
            item.iSubItem = subItem;
            item.pszText = text.data();
            item.cchTextMax = static_cast<int>(text.size());
            const auto length = static_cast<size_t>(SendMessage(
                LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
            if (length + 1 < text.size()) {
                text.resize(length);
                return text;
            }
            text.resize(text.size() * 2);
        }
    }
    // The item's parameter (lParam), which the control hands to sort callbacks; 0 for an item
    // that does not exist.
    DWORD_PTR GetItemData(int index) const
    {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = index;
        if (!SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
            return 0;
        return static_cast<DWORD_PTR>(item.lParam);
    }
    BOOL DeleteAllItems() const { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
    // Sorts with `compare`, which receives the two items' parameters and `data`.
    BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR data) const
    {
        return static_cast<BOOL>(SendMessage(LVM_SORTITEMS, static_cast<WPARAM>(data),
                                             reinterpret_cast<LPARAM>(compare)));
    }
    // The next item after `start` (-1: from the first) with the LVNI_ `flags`, or -1.
    int GetNextItem(int start, UINT flags) const
    {
        return static_cast<int>(
            SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(start), MAKELPARAM(flags, 0)));
    }
    int GetSelectedCount() const { return static_cast<int>(SendMessage(LVM_GETSELECTEDCOUNT)); }
    // Sets the LVIS_ states in `mask` to those in `state`; index -1 changes every item.
    BOOL SetItemState(int index, UINT state, UINT mask) const
    {
        LVITEMW item{};
        item.state = state;
        item.stateMask = mask;
        return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(index),
                                             reinterpret_cast<LPARAM>(&item)));
    }
    // Fills in the item and flags at info.pt (client coordinates); returns the item or -1.
    int HitTest(LVHITTESTINFO& info) const
    {
        return static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
    }

    // The header window of a report-view list.
    CWindow GetHeaderCtrl() const
    {
        return CWindow(reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER)));
    }
    // Returns the column's index, or -1.
    int InsertColumn(int index, const wchar_t* heading, int format = LVCFMT_LEFT,
                     int width = -1) const
    {
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_TEXT | (width >= 0 ? LVCF_WIDTH : 0);
        column.fmt = format;
        column.cx = width;
        column.pszText = const_cast<wchar_t*>(heading);
        return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                                            reinterpret_cast<LPARAM>(&column)));
    }
    int GetColumnWidth(int column) const
    {
        return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column)));
    }
    BOOL SetColumnWidth(int column, int width) const
    {
        return static_cast<BOOL>(
            SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0)));
    }
    // Sets the extended styles (LVS_EX_...) in `mask` to those in `style`; returns the old ones.
    DWORD SetExtendedStyle(DWORD style, DWORD mask = 0) const
    {
        return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, mask, style));
    }
    DWORD GetExtendedStyle() const
    {
        return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
    }
};

} // namespace fw
