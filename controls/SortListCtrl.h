// The device list: a report-view list that keeps its own copy of every cell, sorts its rows when
// a column header is clicked (ascending first, then toggling), shows the direction with the
// header's sort arrow and numbers the rows again after each sort. A filter text narrows the rows
// shown to those that contain it; the hidden rows keep their copies. The device list keeps its
// column widths in the application profile: read when its columns are made, written when it
// closes.
//
// The control holds no text of its own: each cell is a callback that the list answers from its
// copy when the control draws or reads it. A row then costs the control one insertion instead of
// one message per cell, which is what lets thousands of devices be listed as fast as they answer.
#pragma once

#include "framework/ListCtrl.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CSortHeaderCtrl : public fw::CHeaderCtrl {
public:
    // Marks `column` with the arrow for the direction and takes it off every other column.
    void ShowSortArrow(int column, bool ascending) const;

    // Loads column widths saved as a 32-bit item count followed by one 32-bit width per item,
    // little-endian, each scaled from `savedDpi` to `dpi`. A count other than the header's or
    // `olderCount` (the first columns of a list that has since grown), or fewer widths than the
    // count promises, leaves every width as it was; returns whether the widths were set.
    bool LoadWidths(std::span<const std::uint8_t> saved, int olderCount = -1,
                    UINT savedDpi = fw::kDefaultDpi, UINT dpi = fw::kDefaultDpi) const;
    // Every column's width in that form, as it would be at 96 DPI when shown at `dpi`.
    std::vector<std::uint8_t> SaveWidths(UINT dpi) const;
};

// The copy of one row's cell texts, attached to the row as its item parameter. The list owns it:
// made by AddRow, freed by RemoveAllRows or when the list window goes, always after the row
// itself, so that no row ever holds a freed copy.
struct RowData {
    std::vector<std::wstring> texts; // index = column; entry 0 follows the row's number
    // What the row shows, for its owner: the device list keeps its record's position here.
    std::size_t key = 0;
};

class CSortListCtrl : public fw::CListCtrl {
public:
    CSortListCtrl() = default;
    ~CSortListCtrl() override;

    // Appends a row with one text per column, m_columnCount of them; returns its index, or -1
    // when the count is wrong or the control refuses the row (then nothing is kept), or when the
    // filter hides it (then its copy is kept for when the filter lets it through).
    int AddRow(std::vector<std::wstring> texts, std::size_t key = 0);
    // Gives the row added with `key` new texts (its number stays) and redraws it; under a filter
    // the row is shown or hidden as its new texts say. False when no row has that key or the
    // count is wrong.
    bool UpdateRow(std::size_t key, std::vector<std::wstring> texts);
    // Deletes the row added with `key` and frees its copy; the keys above it move down by one, as
    // the positions of the records after a removed one do.
    void RemoveRowByKey(std::size_t key);
    // The key the row was added with; nothing for a row that is not there.
    std::optional<std::size_t> RowKey(int row) const;
    // The selected rows, top to bottom.
    std::vector<int> SelectedRows() const;
    // Deletes the rows, then frees their copies. The sort state and the filter stay.
    void RemoveAllRows();
    // Shows only the rows with a text (the row number aside) that contains `filter`, without
    // regard to case; an empty filter shows every row. Rows still shown keep their selection, and
    // a sorted list is sorted again.
    void SetFilter(std::wstring filter);
    const std::wstring& Filter() const { return m_filter; }
    // Sets the device list's column count and applies the widths saved in the profile under
    // "ListCtrls" at the list's scale. Call it after the columns are inserted. From then on the
    // list saves its widths there when its window goes.
    void RestoreColumnWidths();
    // The widths as they are now, into the profile.
    void SaveColumnWidths() const;

    // Comparison for the control's own sort: `first` and `second` are rows' RowData, `list` is
    // the list being sorted. Reads only the copies, never the control.
    static int CALLBACK CompareRows(LPARAM first, LPARAM second, LPARAM list);

    CSortHeaderCtrl m_header;
    int m_columnCount = 0;
    int m_sortColumn = -1;
    bool m_sortAscending = true;

    // The device list's Firmware Version column, which sorts by version number.
    static constexpr int kFirmwareColumn = 3;
    static constexpr int kDeviceListColumns = 19;
    // Lists saved before the columns after Type came have widths for the first fifteen.
    static constexpr int kOlderDeviceListColumns = 15;

protected:
    void PreSubclassWindow() override;
    void OnColumnClick(NMHDR* header, LRESULT* result);
    // The control asks for a cell's text: the copy's, cut to the control's buffer.
    void OnGetDispInfo(NMHDR* header, LRESULT* result);
    // Rows deleted all at once need no notice each: the list frees their copies itself.
    void OnDeleteAllItems(NMHDR* header, LRESULT* result);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    RowData* Row(int index) const;
    void Renumber();
    bool PassesFilter(const RowData& row) const;
    // Puts the row into the control after the others; its index, or -1 when refused.
    int ShowRow(RowData& row);
    // The row's index in the control, or -1 while the filter hides it.
    int IndexOf(const RowData& row) const;
    void Sort();

    // Every row's copy, in the order the rows were added; each row's item parameter points at
    // its own.
    std::vector<std::unique_ptr<RowData>> m_rows;
    std::wstring m_filter;
    bool m_savesWidths = false;
};
