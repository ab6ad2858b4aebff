/*
 * Keeps widgets on tab pages at rectangles measured from the tab control's corner, placing each at
 * once and again whenever a watched page, stack or control moves, resizes or shows.
 */
#include "ui/page_keeper.h"

#include <QEvent>

namespace ui {

PageKeeper::PageKeeper(QTabWidget* tabs) : QObject(tabs), tabs_(tabs) {}

void PageKeeper::Add(QWidget* page, QWidget* widget, Twips at) {
  placements_.push_back({widget, page, at});
  Place(placements_.back());
}

bool PageKeeper::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
      event->type() == QEvent::Show)
    for (auto& placement : placements_) Place(placement);
  return QObject::eventFilter(watched, event);
}

void PageKeeper::Place(Placement& p) {
  if (!p.widget || !p.page) return;
  // Subtracting the page's offset inside the tab control turns the rectangle into page
  // coordinates: a top of 40 pixels under a 24-pixel tab strip lands at 16.
  QPoint corner = p.page->mapTo(tabs_, QPoint(0, 0));
  p.widget->setGeometry(ToPixelsX(p.at.left) - corner.x(), ToPixelsY(p.at.top) - corner.y(),
                        ToPixelsX(p.at.width), ToPixelsY(p.at.height));
}

}  // namespace ui
