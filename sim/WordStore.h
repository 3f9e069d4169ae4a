// The device's memory: 256 stations, each with two areas of 65536 16-bit
// words, all 0 at start. The words are kept in pages of 256, each made when
// the first non-zero word is written into it and freed when its last one
// goes back to 0: a device with few words set holds little, and one with
// every word set holds its 64 MiB and not more. Not locked (DeviceModel
// locks around it).
#ifndef CORVALIN_SIM_WORDSTORE_H
#define CORVALIN_SIM_WORDSTORE_H

#include <QtGlobal>
#include <memory>

namespace Device {

class WordStore
{
public:
    static const int Areas = 256 * 2; // a station's D, then its W
    static const int PageWords = 256;
    static const int PagesPerArea = 0x10000 / PageWords;

    WordStore();
    ~WordStore();
    WordStore(const WordStore &) = delete;
    WordStore &operator=(const WordStore &) = delete;

    // area is station * 2 + (0 for D, 1 for W), 0 to Areas - 1.
    quint16 word(int area, quint16 address) const
    {
        const Page *page = pageOf(area, address);
        return page ? page->words[address % PageWords] : 0;
    }
    void setWord(int area, quint16 address, quint16 value);
    void clear();

    int nonZeroCount() const { return m_nonZero; }
    // Calls f(area, address, value) for the non-zero words, by area and
    // address, until it returns false.
    template <typename F>
    void forEachNonZero(F f) const
    {
        for (int area = 0; area < Areas; ++area) {
            const PageTable *table = m_areas[area].get();
            for (int p = 0; table && p < PagesPerArea; ++p) {
                const Page *page = table->pages[p].get();
                for (int i = 0; page && i < PageWords; ++i) {
                    if (page->words[i] != 0 && !f(area, quint16(p * PageWords + i), page->words[i]))
                        return;
                }
            }
        }
    }

private:
    struct Page
    {
        quint16 words[PageWords];
        int nonZero; // how many of them
    };
    struct PageTable
    {
        std::unique_ptr<Page> pages[PagesPerArea];
        int used; // pages made
    };

    const Page *pageOf(int area, quint16 address) const
    {
        const PageTable *table = m_areas[area].get();
        return table ? table->pages[address / PageWords].get() : nullptr;
    }

    std::unique_ptr<PageTable> m_areas[Areas];
    int m_nonZero = 0;
};

} // namespace Device

#endif
