// The preview of a file found: its text piece by piece with line numbers,
// the hits of the template's terms marked (found on a pool thread as the
// grep command finds them) and stepped through with F3.
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "builder/VYNRVEFormUnit.h"
#include "components/VYNRefineUnit.h"
#include "gui/ShownText.h"
#include "gui/VYNSearchWindow.h"
#include "io/FileReader.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "print/DisplayHits.h"

namespace vyn {
namespace {

// The hits of the file at path as the marks show them, the first
// kMaxMarkedHits of them into marked, and answers how many there are. Runs
// on the pool's thread, with a refine component of its own; raises the
// stream's exception when the file cannot be read.
int64_t FindMarkedHits(const std::string& path, const std::shared_ptr<const std::string>& document,
                       const TVYNMatchSettings& settings, std::vector<TVYNHit>& marked) {
  TVYNRefine refine;
  if (!CompileMatchSettings(settings, refine)) return 0;
  const print::HitTerms terms(refine);
  // A document's hits are those of its extracted text.
  std::unique_ptr<TStream> subject;
  if (document) {
    auto text = std::make_unique<TMemoryStream>();
    text->Write(document->data(), static_cast<int64_t>(document->size()));
    text->Seek(0, TSeekOrigin::soBeginning);
    subject = std::move(text);
  } else {
    subject = std::make_unique<TFileStream>(path, TFileStream::OpenMode::kReadRegular);
  }
  // Not the main thread: no message pump to run.
  scan::Pump pump([] {});
  print::DisplayHits found(*subject, terms, pump);
  int64_t count = 0;
  for (scan::HitSpan span; found.NextSpan(span); ++count) {
    if (marked.size() < TVYNPreview::kMaxMarkedHits) marked.push_back({span.start, span.end - span.start});
  }
  return count;
}

}  // namespace

// The strip left of the text with the number of each line.
class TVYNLineNumbers : public QWidget {
 public:
  explicit TVYNLineNumbers(TVYNPreview* preview) : QWidget(preview), preview_(preview) {}
  QSize sizeHint() const override { return QSize(preview_->LineNumberWidth(), 0); }

 protected:
  void paintEvent(QPaintEvent* event) override { preview_->PaintLineNumbers(event); }

 private:
  TVYNPreview* preview_;
};

TVYNPreview::TVYNPreview(QWidget* parent) : QPlainTextEdit(parent), lineNumbers_(new TVYNLineNumbers(this)) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  pool_.setMaxThreadCount(1);
  pieceTimer_ = new QTimer(this);
  pieceTimer_->setSingleShot(true);
  pieceTimer_->setInterval(0);
  connect(pieceTimer_, &QTimer::timeout, this, [this] { LoadPiece(); });
  connect(this, &QPlainTextEdit::blockCountChanged, this,
          [this] { setViewportMargins(LineNumberWidth(), 0, 0, 0); });
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    if (dy != 0) {
      lineNumbers_->scroll(0, dy);
    } else {
      lineNumbers_->update(0, rect.y(), lineNumbers_->width(), rect.height());
    }
  });
  // Near the end of what is shown, the next pieces follow.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    const QScrollBar* bar = verticalScrollBar();
    if (loaded_ < size_ && value >= bar->maximum() - bar->pageStep() && !pieceTimer_->isActive()) {
      LoadUpTo(loaded_ + kPreloadBytes);
    }
  });
  setViewportMargins(LineNumberWidth(), 0, 0, 0);
}

TVYNPreview::~TVYNPreview() {
  pool_.clear();
  pool_.waitForDone();
  Release();
}

void TVYNPreview::Release() {
  pieceTimer_->stop();
  file_.reset();
  document_.reset();
  data_ = nullptr;
}

int TVYNPreview::LineNumberWidth() const {
  int digits = 1;
  for (int lines = std::max(1, blockCount()); lines >= 10; lines /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 3);
}

void TVYNPreview::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect area = contentsRect();
  lineNumbers_->setGeometry(QRect(area.left(), area.top(), LineNumberWidth(), area.height()));
}

void TVYNPreview::PaintLineNumbers(QPaintEvent* event) {
  QPainter painter(lineNumbers_);
  painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
  // The text's colour, fainter, reads on light and dark bases alike.
  QColor number = palette().color(QPalette::Text);
  number.setAlphaF(0.55f);
  painter.setPen(number);
  QTextBlock block = firstVisibleBlock();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  while (block.isValid() && top <= event->rect().bottom()) {
    const int height = qRound(blockBoundingRect(block).height());
    if (block.isVisible() && top + height >= event->rect().top()) {
      painter.drawText(0, top, lineNumbers_->width() - 4, fontMetrics().height(), Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
      // A PDF's page begins here: a rule above the line, the page's number
      // at the strip's left.
      const auto page = std::find(pageLines_.begin(), pageLines_.end(), block.blockNumber());
      if (page != pageLines_.end()) {
        painter.drawLine(0, top, lineNumbers_->width(), top);
        painter.drawText(2, top, lineNumbers_->width(), fontMetrics().height(), Qt::AlignLeft,
                         tr("p%1").arg(page - pageLines_.begin() + 1));
      }
    }
    block = block.next();
    top += height;
  }
}

void TVYNPreview::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F3) {
    if (event->modifiers() & Qt::ShiftModifier) {
      PreviousHit();
    } else {
      NextHit();
    }
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TVYNPreview::ShowFile(const std::string& path, const TVYNMatchSettings& settings) {
  ++generation_;
  Release();
  size_ = loaded_ = wantLoaded_ = 0;
  binary_ = false;
  error_.clear();
  hits_.clear();
  hitCount_ = 0;
  hitsKnown_ = false;
  hitsMarked_ = 0;
  pieces_.clear();
  currentHit_ = wantHit_ = -1;
  revealPending_ = false;
  encoding_ = settings.encoding;
  path_ = path;
  setExtraSelections({});
  clear();
  if (path.empty()) {
    emit SummaryChanged();
    return;
  }

  format_.clear();
  pageLines_.clear();
  std::string text;
  std::vector<int64_t> pages;
  bool isDocument = false;
  try {
    isDocument = DocumentText(path, settings, text, pages, format_);
  } catch (const Exception& failure) {
    error_ = failure.what();
  }
  file_ = std::make_unique<io::FileReader>();
  const int opened = isDocument || !error_.empty() ? 0 : file_->Open(AT_FDCWD, path.c_str());
  if (!error_.empty()) {
  } else if (isDocument) {
    // The extracted text in place of the file's bytes; each page's first line.
    document_ = std::make_shared<const std::string>(std::move(text));
    data_ = reinterpret_cast<const uint8_t*>(document_->data());
    size_ = static_cast<int64_t>(document_->size());
    int line = 0;
    int64_t at = 0;
    for (const int64_t start : pages) {
      for (; at < start && at < size_; ++at) line += document_->at(static_cast<size_t>(at)) == '\n';
      pageLines_.push_back(line);
    }
  } else if (opened != 0) {
    error_ = opened == io::FileReader::kNotRegular ? "not a regular file" : std::strerror(opened);
  } else if (file_->Size() > 0 && (data_ = file_->Map()) == nullptr) {
    error_ = "cannot map the file";
  } else {
    size_ = file_->Size();
    binary_ = std::memchr(data_, 0, static_cast<size_t>(std::min(size_, kBinaryProbe))) != nullptr;
  }
  if (!error_.empty() || settings.templateText.empty()) hitsKnown_ = true;
  emit SummaryChanged();
  if (!error_.empty()) return;
  if (!binary_) LoadUpTo(kPreloadBytes);
  if (settings.templateText.empty()) return;

  // The hits, on the pool's thread.
  const uint64_t generation = generation_;
  pool_.start([this, generation, path, settings, document = document_] {
    std::vector<TVYNHit> hits;
    int64_t count = 0;
    std::string error;
    try {
      count = FindMarkedHits(path, document, settings, hits);
    } catch (const std::exception& failure) {
      hits.clear();
      error = failure.what();
    }
    // The preview waits for this job before it goes, and a call queued for
    // it is dropped with it; the call runs on the preview's thread.
    QMetaObject::invokeMethod(
        this, [this, generation, hits = std::move(hits), count, error]() mutable {
          HitsFound(generation, std::move(hits), count, error);
        },
        Qt::QueuedConnection);
  });
}

void TVYNPreview::HitsFound(uint64_t generation, std::vector<TVYNHit> hits, int64_t count, std::string error) {
  if (generation != generation_) return;
  hits_ = std::move(hits);
  hitCount_ = count;
  hitsKnown_ = true;
  if (!error.empty() && error_.empty()) error_ = error;
  for (const Piece& piece : pieces_) MarkHits(piece.start, piece.end);
  emit SummaryChanged();
  if (wantHit_ >= 0) {
    GoToHit(wantHit_);
  } else if (currentHit_ < 0 && !binary_ && !hits_.empty()) {
    revealPending_ = true;
    RevealFirstHit();
  }
}

void TVYNPreview::RevealFirstHit() {
  const TVYNHit& first = hits_.front();
  // A hit beyond what loads by itself waits for F3.
  if (first.offset + first.length > std::max(wantLoaded_, loaded_)) revealPending_ = false;
  if (!revealPending_ || first.offset + first.length > loaded_) return;
  revealPending_ = false;
  const int from = TextPosition(first.offset);
  if (from < 0) return;
  QTextCursor cursor(document());
  cursor.setPosition(from);
  setTextCursor(cursor);
  centerCursor();
}

QString TVYNPreview::Summary() const {
  if (path_.empty()) return QString();
  const QString name = QString::fromUtf8(path_.data(), static_cast<qsizetype>(path_.size()));
  if (!error_.empty()) return tr("%1: cannot be read: %2").arg(name, QString::fromStdString(error_));
  QString text = tr("%1, %2").arg(name, QLocale().formattedDataSize(size_, 1, QLocale::DataSizeIecFormat));
  if (!format_.empty()) {
    text = tr("%1, %2 of text from %3")
               .arg(name, QLocale().formattedDataSize(size_, 1, QLocale::DataSizeIecFormat),
                    QString::fromStdString(format_));
    if (!pageLines_.empty()) text += tr(", %1").arg(Counted(static_cast<qlonglong>(pageLines_.size()), "page", "pages"));
  }
  const QLocale locale;
  const auto kept = static_cast<qlonglong>(hits_.size());
  if (binary_) {
    text += tr(", binary file: not shown as text");
    if (hitsKnown_ && hitCount_ > 0) text += QStringLiteral(", ") + Counted(hitCount_, "hit", "hits");
  } else if (hitsKnown_ && currentHit_ >= 0) {
    text +=
        tr(", hit %1 of %2").arg(locale.toString(currentHit_ + 1), locale.toString(static_cast<qlonglong>(hitCount_)));
    if (hitCount_ > kept) text += tr(", the first %1 marked").arg(locale.toString(kept));
    text += tr(" (F3, Shift+F3)");
  } else if (hitsKnown_ && hitCount_ > kept) {
    text +=
        tr(", %1, the first %2 marked (F3, Shift+F3)").arg(Counted(hitCount_, "hit", "hits"), locale.toString(kept));
  } else if (hitsKnown_ && kept > 0) {
    text += tr(", %1 (F3, Shift+F3)").arg(Counted(kept, "hit", "hits"));
  } else if (!hitsKnown_) {
    text += tr(", looking for hits...");
  }
  if (!binary_ && loaded_ < size_) {
    text += tr("; the first %1 shown").arg(locale.formattedDataSize(loaded_, 1, QLocale::DataSizeIecFormat));
  }
  return text;
}

bool TVYNPreview::Loading() const { return pieceTimer_->isActive(); }

void TVYNPreview::LoadUpTo(int64_t offset) {
  if (binary_ || !data_) return;
  wantLoaded_ = std::min(std::max(offset, wantLoaded_), size_);
  if (loaded_ < wantLoaded_ && !pieceTimer_->isActive()) pieceTimer_->start();
}

void TVYNPreview::LoadPiece() {
  if (!data_ || loaded_ >= size_) return;
  int64_t end = std::min(size_, loaded_ + kPieceBytes);
  // A piece ends after a line feed, or at the least not inside a character.
  if (end < size_) {
    const void* feed = std::memchr(data_ + end, '\n', static_cast<size_t>(std::min<int64_t>(size_ - end, 4096)));
    if (feed) {
      end = static_cast<const uint8_t*>(feed) - data_ + 1;
    } else {
      while (end > loaded_ + 1 && (data_[end] & 0xC0) == 0x80) --end;
    }
  }
  QString text;
  DecodeShown(data_, size_, loaded_, end, encoding_, &text);
  const int textStart = document()->characterCount() - 1;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  pieces_.push_back({loaded_, end, textStart});
  const int64_t start = loaded_;
  loaded_ = end;
  if (hitsKnown_) MarkHits(start, end);
  emit PieceLoaded();
  emit SummaryChanged();
  if (loaded_ < wantLoaded_) {
    pieceTimer_->start();
  } else if (wantHit_ >= 0 && hitsKnown_) {
    GoToHit(wantHit_);
  }
  if (revealPending_) RevealFirstHit();
}

int TVYNPreview::TextPosition(int64_t offset, PositionMemo* memo) const {
  for (const Piece& piece : pieces_) {
    if (offset < piece.start || offset > piece.end) continue;
    PositionMemo fresh;
    PositionMemo& at = memo != nullptr ? *memo : fresh;
    // An offset at or after the last one in the same piece is decoded on
    // from where that one stopped, which a decoding from the piece's start
    // passes through too.
    if (at.piece != &piece || offset < at.offset) at = {&piece, piece.start, piece.start, 0};
    at.positions += DecodeShown(data_, size_, at.reached, offset, encoding_, nullptr, &at.reached);
    at.offset = offset;
    return piece.textStart + at.positions;
  }
  return -1;
}

void TVYNPreview::MarkHits(int64_t pieceStart, int64_t pieceEnd) {
  QTextCharFormat mark;
  mark.setBackground(kHitBackground);
  mark.setForeground(kHitText);
  const auto first = std::lower_bound(hits_.begin(), hits_.end(), pieceStart,
                                      [](const TVYNHit& hit, int64_t at) { return hit.offset + hit.length <= at; });
  PositionMemo memo;
  for (auto hit = first; hit != hits_.end() && hit->offset < pieceEnd; ++hit) {
    const int from = TextPosition(std::max(hit->offset, pieceStart), &memo);
    const int to = TextPosition(std::min(hit->offset + hit->length, pieceEnd), &memo);
    if (from < 0 || to <= from) continue;
    QTextCursor cursor(document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(mark);
  }
}

void TVYNPreview::NextHit() {
  if (hits_.empty() || binary_) return;
  GoToHit(currentHit_ + 1 >= static_cast<int>(hits_.size()) ? 0 : currentHit_ + 1);
}

void TVYNPreview::PreviousHit() {
  if (hits_.empty() || binary_) return;
  GoToHit(currentHit_ <= 0 ? static_cast<int>(hits_.size()) - 1 : currentHit_ - 1);
}

void TVYNPreview::GoToHit(int index) {
  if (index < 0 || index >= static_cast<int>(hits_.size())) return;
  const TVYNHit& hit = hits_[static_cast<size_t>(index)];
  if (hit.offset + hit.length > loaded_ && !binary_) {
    // Shown once the pieces up to it are in; the window stays live meanwhile.
    wantHit_ = index;
    LoadUpTo(hit.offset + hit.length);
    return;
  }
  wantHit_ = -1;
  revealPending_ = false;
  currentHit_ = index;
  emit SummaryChanged();
  const int from = TextPosition(hit.offset);
  const int to = TextPosition(hit.offset + hit.length);
  if (from < 0) return;
  QTextCursor cursor(document());
  cursor.setPosition(from);
  setTextCursor(cursor);
  centerCursor();
  // The hit in hand stands out from the others, without a selection that
  // would hide its mark.
  cursor.setPosition(std::max(from, to), QTextCursor::KeepAnchor);
  QTextEdit::ExtraSelection current;
  current.cursor = cursor;
  current.format.setBackground(kCurrentHitBackground);
  current.format.setForeground(kHitText);
  setExtraSelections({current});
}

}  // namespace vyn
