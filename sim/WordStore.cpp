#include "WordStore.h"

namespace Device {

WordStore::WordStore() = default;
WordStore::~WordStore() = default;

void WordStore::setWord(int area, quint16 address, quint16 value)
{
    std::unique_ptr<PageTable> &table = m_areas[area];
    if (!table) {
        if (value == 0)
            return;
        table.reset(new PageTable());
    }
    std::unique_ptr<Page> &page = table->pages[address / PageWords];
    if (!page) {
        if (value == 0)
            return;
        page.reset(new Page());
        ++table->used;
    }
    quint16 &word = page->words[address % PageWords];
    const int change = int(value != 0) - int(word != 0);
    page->nonZero += change;
    m_nonZero += change;
    word = value;
    if (page->nonZero == 0) {
        page.reset();
        if (--table->used == 0)
            table.reset();
    }
}

void WordStore::clear()
{
    for (std::unique_ptr<PageTable> &table : m_areas)
        table.reset();
    m_nonZero = 0;
}

} // namespace Device
