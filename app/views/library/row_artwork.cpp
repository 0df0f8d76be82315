/*
 * Hands a list's rows their thumbnails and keeps the loads behind them in step with what is on
 * screen. Painting calls thumbnail, which looks in the scaled images, then in the store's memory,
 * and only then starts a load; the load's callback ends in arrived, which repaints the matching
 * rows so that painting asks again. Loads and misses are held by artwork key rather than by row,
 * so rows with the same key share one load.
 */
#include "app/views/library/row_artwork.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <utility>

#include "app/playback/artwork_key.h"
#include "app/views/track_glyph.h"

namespace mervane {

RowArtwork::RowArtwork(ArtworkStore& store, QAbstractItemView& view,
                       std::function<const Track&(int row)> trackAt, QObject* parent)
    : QObject(parent), store_(store), view_(view), trackAt_(std::move(trackAt)) {
  connect(view_.verticalScrollBar(), &QScrollBar::valueChanged, this, &RowArtwork::cancelLoadsOffScreen);
  connect(view_.horizontalScrollBar(), &QScrollBar::valueChanged, this, &RowArtwork::cancelLoadsOffScreen);
}

QImage RowArtwork::thumbnail(int row, int pixelSide) {
  // The list's model may be replaced after this object was made: follow the current one's resets.
  if (view_.model() != watched_) {
    if (watched_) disconnect(watched_, nullptr, this, nullptr);
    watched_ = view_.model();
    if (watched_) connect(watched_, &QAbstractItemModel::modelReset, this, &RowArtwork::forget);
  }
  const std::string key = artworkCacheKey(trackAt_(row));
  const QString name = QString::fromStdString(key);
  // The size is part of the name, so one key can be kept at several sizes: key "abc" at 64 pixels
  // is "abc@64".
  const QString scaledName = name + QLatin1Char('@') + QString::number(pixelSide);
  if (const QImage* kept = scaled_.object(scaledName)) return *kept;
  if (const QImage* full = store_.memory.object(name)) {
    auto* scaled = new QImage(glyphImage(*full, pixelSide));
    // Copied before the insert, because the cache then owns the scaled image and may delete it.
    const QImage copy = *scaled;
    scaled_.insert(scaledName, scaled);
    return copy;
  }
  if (!missing_.contains(key) && !loads_.contains(key)) {
    // Not in memory (looked up just above), so the store answers later, never inside this call.
    loads_.emplace(key, std::unique_ptr<ArtworkLoad>(new ArtworkLoad(store_.loadImage(
                            trackAt_(row), key, [this, key](QImage image) { arrived(key, image); }))));
  }
  return QImage();
}

void RowArtwork::arrived(const std::string& key, const QImage& image) {
  loads_.erase(key);
  if (image.isNull()) {
    missing_.insert(key);
    return;
  }
  const auto [first, last] = rowsOnScreen();
  for (int row = first; row <= last; ++row) {
    if (artworkCacheKey(trackAt_(row)) == key) view_.update(view_.model()->index(row, 0));
  }
}

void RowArtwork::cancelLoadsOffScreen() {
  if (loads_.empty()) return;
  std::set<std::string> shown;
  const auto [first, last] = rowsOnScreen();
  for (int row = first; row <= last; ++row)
    shown.insert(artworkCacheKey(trackAt_(row)));
  std::erase_if(loads_, [&shown](const auto& load) { return !shown.contains(load.first); });
}

std::set<std::string> RowArtwork::loadingKeys() const {
  std::set<std::string> keys;
  for (const auto& [key, load] : loads_)
    keys.insert(key);
  return keys;
}

std::pair<int, int> RowArtwork::rowsOnScreen() const {
  const QAbstractItemModel* model = view_.model();
  const QRect area = view_.viewport()->rect();
  const QModelIndex top = view_.indexAt(area.topLeft() + QPoint(1, 1));
  if (!model || !top.isValid()) return {0, -1};
  int last = top.row();
  const int rows = model->rowCount();
  // Walks down from the top row until one starts below the area. bottom() is the last pixel line
  // inside, hence <=: with rows 40 high from 0 and an area 400 high it is 399, so row 9 (top 360)
  // counts and row 10 (top 400) does not.
  while (last + 1 < rows && view_.visualRect(model->index(last + 1, 0)).top() <= area.bottom())
    ++last;
  return {top.row(), last};
}

void RowArtwork::forget() {
  // The scaled images stay, since they are named by key and not by row.
  loads_.clear();
  missing_.clear();
}

}  // namespace mervane
