#include "SortListCtrl.h"

#include "RowFilter.h"
#include "VersionKey.h"
#include "base/ByteOrder.h"
#include "framework/Dpi.h"
#include "framework/WinApp.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

namespace {

// Widths are stored as the x86 writes them: little-endian 32-bit values.
std::int32_t ReadInt32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::int32_t>(base::ReadLittleEndian32(bytes, offset));
}

// The profile's entries of a list's widths, named after its identifier. The first form, "1000",
// holds pixels as they were shown, whatever the scale; the tool never wrote it, but one written by
// hand or by an older tool is still honoured. The tool writes the second, "1000@96dpi", whose
// widths are at 96 DPI and are scaled to the list's own: a list saved on one monitor opens at the
// same size on another. When both are there the second wins.
std::wstring PixelsEntry(int id)
{
    return std::to_wstring(id);
}

std::wstring ScaledEntry(int id)
{
    return std::to_wstring(id) + L"@96dpi";
}

const std::wstring& CellText(LPARAM row, int column)
{
    // A row without a copy, or a header column beyond the rows' texts, sorts as empty.
    static const std::wstring kEmpty;
    const auto* data = reinterpret_cast<const RowData*>(row);
    if (data == nullptr || column < 0 || static_cast<std::size_t>(column) >= data->texts.size())
        return kEmpty;
    return data->texts[static_cast<std::size_t>(column)];
}

} // namespace

void CSortHeaderCtrl::ShowSortArrow(int column, bool ascending) const
{
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        if (GetItem(i, item)) {
            item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
            SetItem(i, item);
        }
    }
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    if (GetItem(column, item)) {
        item.fmt |= ascending ? HDF_SORTUP : HDF_SORTDOWN;
        SetItem(column, item);
    }
    Invalidate(TRUE);
}

bool CSortHeaderCtrl::LoadWidths(std::span<const std::uint8_t> saved, int olderCount,
                                 UINT savedDpi, UINT dpi) const
{
    constexpr std::size_t kFieldSize = 4;
    if (saved.size() < kFieldSize)
        return false;
    const std::int32_t count = ReadInt32(saved, 0);
    if ((count != GetItemCount() && count != olderCount) || count < 0)
        return false;
    // Check the whole length first, so a cut-off entry cannot leave half the widths applied.
    if ((saved.size() - kFieldSize) / kFieldSize < static_cast<std::size_t>(count))
        return false;
    for (int i = 0; i < count; ++i) {
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        item.cxy = ::MulDiv(ReadInt32(saved, kFieldSize * (1 + static_cast<std::size_t>(i))),
                            static_cast<int>(dpi), static_cast<int>(savedDpi));
        SetItem(i, item);
    }
    return true;
}

std::vector<std::uint8_t> CSortHeaderCtrl::SaveWidths(UINT dpi) const
{
    constexpr std::size_t kFieldSize = 4;
    const int count = GetItemCount();
    std::vector<std::uint8_t> saved(kFieldSize * (1 + static_cast<std::size_t>(count)));
    base::WriteLittleEndian32(saved, 0, static_cast<std::uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        GetItem(i, item);
        base::WriteLittleEndian32(saved, kFieldSize * (1 + static_cast<std::size_t>(i)),
                                  static_cast<std::uint32_t>(fw::UnscaleForDpi(item.cxy, dpi)));
    }
    return saved;
}

BEGIN_MESSAGE_MAP(CSortListCtrl, fw::CListCtrl)
    ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnColumnClick)
    ON_NOTIFY_REFLECT(LVN_GETDISPINFOW, OnGetDispInfo)
    ON_NOTIFY_REFLECT(LVN_DELETEALLITEMS, OnDeleteAllItems)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CSortListCtrl::~CSortListCtrl()
{
    // Normally WM_DESTROY has freed the copies already. An object that goes before its window
    // takes its rows with it: nobody would answer for their cells any more.
    if (m_hWnd != nullptr)
        RemoveAllRows();
}

void CSortListCtrl::PreSubclassWindow()
{
    CListCtrl::PreSubclassWindow();
    m_header.SubclassWindow(GetHeaderCtrl().m_hWnd);
}

int CSortListCtrl::AddRow(std::vector<std::wstring> texts, std::size_t key)
{
    if (m_columnCount < 1 || texts.size() != static_cast<std::size_t>(m_columnCount))
        return -1;
    auto row = std::make_unique<RowData>();
    row->texts = std::move(texts);
    row->key = key;
    if (!PassesFilter(*row)) {
        m_rows.push_back(std::move(row));
        return -1;
    }
    const int index = ShowRow(*row);
    if (index < 0)
        return -1;
    m_rows.push_back(std::move(row));
    return index;
}

bool CSortListCtrl::UpdateRow(std::size_t key, std::vector<std::wstring> texts)
{
    if (texts.size() != static_cast<std::size_t>(m_columnCount))
        return false;
    const auto found = std::find_if(m_rows.begin(), m_rows.end(),
                                    [key](const auto& row) { return row->key == key; });
    if (found == m_rows.end())
        return false;
    RowData& row = **found;
    texts[0] = std::move(row.texts[0]);
    row.texts = std::move(texts);
    const int index = IndexOf(row);
    const bool passes = PassesFilter(row);
    if (index >= 0 && passes) {
        SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(index), index);
    } else if (index >= 0) {
        SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(index));
        Renumber();
    } else if (passes && ShowRow(row) >= 0) {
        Renumber();
    }
    return true;
}

void CSortListCtrl::RemoveRowByKey(std::size_t key)
{
    const auto found = std::find_if(m_rows.begin(), m_rows.end(),
                                    [key](const auto& row) { return row->key == key; });
    if (found == m_rows.end())
        return;
    const int index = IndexOf(**found);
    // The row goes before its copy, as everywhere here.
    if (index >= 0)
        SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(index));
    m_rows.erase(found);
    for (const auto& row : m_rows)
        if (row->key > key)
            --row->key;
    Renumber();
}

std::optional<std::size_t> CSortListCtrl::RowKey(int row) const
{
    const RowData* data = Row(row);
    if (data == nullptr)
        return std::nullopt;
    return data->key;
}

std::vector<int> CSortListCtrl::SelectedRows() const
{
    std::vector<int> rows;
    for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(row, LVNI_SELECTED))
        rows.push_back(row);
    return rows;
}

void CSortListCtrl::RemoveAllRows()
{
    DeleteAllItems();
    m_rows.clear();
}

void CSortListCtrl::SetFilter(std::wstring filter)
{
    if (filter == m_filter)
        return;
    m_filter = std::move(filter);
    std::set<const RowData*> selected;
    for (const int row : SelectedRows())
        selected.insert(Row(row));
    // The rows are put in again in their order of arrival, with one repaint; their copies stay
    // (the list frees none when all its rows go at once).
    SendMessage(WM_SETREDRAW, FALSE);
    DeleteAllItems();
    for (const auto& row : m_rows)
        if (PassesFilter(*row))
            ShowRow(*row);
    Sort();
    for (int i = 0; i < GetItemCount(); ++i)
        if (selected.count(Row(i)) != 0)
            SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    Renumber();
    SendMessage(WM_SETREDRAW, TRUE);
}

void CSortListCtrl::RestoreColumnWidths()
{
    m_columnCount = kDeviceListColumns;
    m_savesWidths = true;
    const fw::CWinApp* app = fw::CWinApp::Current();
    if (app == nullptr)
        return;
    const int id = GetDlgCtrlID();
    const std::vector<std::uint8_t> scaled =
        app->GetProfileBinary(L"ListCtrls", ScaledEntry(id).c_str());
    if (m_header.LoadWidths(scaled, kOlderDeviceListColumns, fw::kDefaultDpi,
                            fw::WindowDpi(m_hWnd)) ||
        m_header.LoadWidths(app->GetProfileBinary(L"ListCtrls", PixelsEntry(id).c_str()),
                            kOlderDeviceListColumns))
        m_header.Invalidate(TRUE);
}

void CSortListCtrl::SaveColumnWidths() const
{
    const fw::CWinApp* app = fw::CWinApp::Current();
    if (app == nullptr)
        return;
    app->WriteProfileBinary(L"ListCtrls", ScaledEntry(GetDlgCtrlID()).c_str(),
                            m_header.SaveWidths(fw::WindowDpi(m_hWnd)));
}

void CSortListCtrl::OnColumnClick(NMHDR* header, LRESULT* result)
{
    *result = 0;
    const int column = reinterpret_cast<const NMLISTVIEW*>(header)->iSubItem;
    // The first column is the row number, which is never sorted.
    if (column == 0)
        return;
    const bool ascending = column != m_sortColumn || !m_sortAscending;
    m_sortColumn = column;
    m_sortAscending = ascending;
    m_header.ShowSortArrow(column, ascending);
    Sort();
    Renumber();
}

void CSortListCtrl::Sort()
{
    if (m_sortColumn > 0)
        SortItems(&CSortListCtrl::CompareRows, reinterpret_cast<DWORD_PTR>(this));
}

int CALLBACK CSortListCtrl::CompareRows(LPARAM first, LPARAM second, LPARAM list)
{
    const auto& self = *reinterpret_cast<const CSortListCtrl*>(list);
    const int column = self.m_sortColumn;
    const std::wstring& s1 = CellText(first, column);
    const std::wstring& s2 = CellText(second, column);
    if (column == kFirmwareColumn) {
        // Only "after" (1) or "not after" (0): the control's sort needs no more to order rows,
        // and rows with equal keys keep their order.
        const std::uint32_t k1 = VersionKey(s1);
        const std::uint32_t k2 = VersionKey(s2);
        if (self.m_sortAscending)
            return k2 < k1 ? 1 : 0;
        return k1 < k2 ? 1 : 0;
    }
    // Ports, channels and addresses sort as text too, so "10" comes before "9".
    if (self.m_sortAscending)
        return ::lstrcmpW(s1.c_str(), s2.c_str());
    return ::lstrcmpW(s2.c_str(), s1.c_str());
}

void CSortListCtrl::OnGetDispInfo(NMHDR* header, LRESULT* result)
{
    *result = 0;
    LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
    if ((item.mask & LVIF_TEXT) == 0 || item.pszText == nullptr || item.cchTextMax <= 0)
        return;
    const RowData* row = reinterpret_cast<const RowData*>(item.lParam);
    if (row == nullptr)
        row = Row(item.iItem);
    const std::wstring& text = CellText(reinterpret_cast<LPARAM>(row), item.iSubItem);
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax) - 1);
    text.copy(item.pszText, length);
    item.pszText[length] = L'\0';
}

void CSortListCtrl::OnDeleteAllItems(NMHDR*, LRESULT* result)
{
    *result = TRUE;
}

void CSortListCtrl::OnDestroy()
{
    // The header is still there: children go after their parent's WM_DESTROY.
    if (m_savesWidths)
        SaveColumnWidths();
    RemoveAllRows();
    CListCtrl::OnDestroy();
}

RowData* CSortListCtrl::Row(int index) const
{
    return reinterpret_cast<RowData*>(GetItemData(index));
}

bool CSortListCtrl::PassesFilter(const RowData& row) const
{
    // The row number is where the row stands in the list, not what it shows of its device.
    const std::span<const std::wstring> texts(row.texts);
    return RowMatchesFilter(texts.empty() ? texts : texts.subspan(1), m_filter);
}

int CSortListCtrl::ShowRow(RowData& row)
{
    // One insertion carries the copy; every cell, sub-items included, is read back through
    // OnGetDispInfo.
    return InsertItem(GetItemCount(), LPSTR_TEXTCALLBACKW, reinterpret_cast<LPARAM>(&row));
}

int CSortListCtrl::IndexOf(const RowData& row) const
{
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = reinterpret_cast<LPARAM>(&row);
    return static_cast<int>(
        SendMessage(LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

void CSortListCtrl::Renumber()
{
    // The control shows column 0 from the copies, so renumbering is theirs alone; then the
    // list is drawn again.
    for (int i = 0; i < GetItemCount(); ++i) {
        RowData* row = Row(i);
        if (row != nullptr && !row->texts.empty())
            row->texts[0] = std::to_wstring(i + 1);
    }
    Invalidate(FALSE);
}
