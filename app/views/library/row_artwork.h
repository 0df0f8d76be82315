#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/playback/artwork_store.h"
#include "core/model/track.h"

class QAbstractItemModel;
class QAbstractItemView;

namespace mervane {

// The artwork of a list's row thumbnails. Only rows on screen ask for it: painting a row takes its image
// from memory or starts one load for the row's key, and the loads of keys no row on screen shows any more are
// cancelled when the list scrolls or its rows are replaced. When an image arrives, the rows on screen with
// its key repaint. Each image is kept scaled to the thumbnail's pixels, so that painting does not scale it.
// Main thread; the store, the view and the rows outlive this object.
class RowArtwork final : public QObject {
  Q_OBJECT

 public:
  // The scaled images kept (one per key and size).
  static constexpr int kScaledCount = 200;

  RowArtwork(ArtworkStore& store, QAbstractItemView& view, std::function<const Track&(int row)> trackAt,
             QObject* parent = nullptr);

  // The row's image, `pixelSide` device pixels square, or a null image while there is none to show; on a
  // miss, the load of the row's key starts unless it runs already.
  QImage thumbnail(int row, int pixelSide);

  // Cancels the loads of the keys that no row on screen shows.
  void cancelLoadsOffScreen();

  // The keys whose loads run.
  std::set<std::string> loadingKeys() const;

 private:
  void arrived(const std::string& key, const QImage& image);
  // The first and last row on screen; first > last when none is.
  std::pair<int, int> rowsOnScreen() const;
  void forget();

  ArtworkStore& store_;
  QAbstractItemView& view_;
  std::function<const Track&(int)> trackAt_;
  const QAbstractItemModel* watched_ = nullptr;
  std::map<std::string, std::unique_ptr<ArtworkLoad>> loads_;
  // Keys whose load found nothing, not asked again until the rows are replaced.
  std::set<std::string> missing_;
  QCache<QString, QImage> scaled_{kScaledCount};
};

}  // namespace mervane
