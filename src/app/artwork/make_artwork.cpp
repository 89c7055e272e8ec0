// Draws the program's artwork and writes it as JPEG, GIF and PNG files into
// the folder given on the command line. Run by the "artwork" target; the
// results are committed under src/app/resources.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cmath>
#include <cstdio>

namespace {

const QColor kDeep(0x10, 0x17, 0x22);
const QColor kSlate(0x22, 0x2e, 0x3f);
const QColor kSteel(0x2c, 0x5d, 0x8f);
const QColor kSky(0x3b, 0x9d, 0xd8);
const QColor kAmber(0xf2, 0xa5, 0x3a);
const QColor kPaper(0xfb, 0xf8, 0xf1);

// ---- GIF writing: 256-colour palette, LZW with a clear code often enough
// that every code stays 9 bits wide.

int PaletteIndex(QRgb c) {
  if (qAlpha(c) < 128) return 255;
  int r = (qRed(c) * 5 + 127) / 255, g = (qGreen(c) * 5 + 127) / 255, b = (qBlue(c) * 5 + 127) / 255;
  return r * 36 + g * 6 + b;
}

QRgb PaletteColor(int i) {
  if (i < 216) return qRgb(i / 36 * 51, i / 6 % 6 * 51, i % 6 * 51);
  int gray = (i - 216) * 255 / 39;
  return qRgb(gray, gray, gray);
}

bool WriteGif(const QImage& source, const QString& fileName, bool transparent) {
  QImage img = source.convertToFormat(QImage::Format_ARGB32);
  QByteArray out("GIF89a");
  auto u16 = [&out](int v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
  u16(img.width());
  u16(img.height());
  out.append(char(0xF7)).append(char(0)).append(char(0));
  for (int i = 0; i < 256; ++i) {
    QRgb c = PaletteColor(i);
    out.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
  }
  if (transparent) {
    out.append("\x21\xF9\x04\x01\x00\x00\xFF\x00", 8);
  }
  out.append(char(0x2C));
  u16(0);
  u16(0);
  u16(img.width());
  u16(img.height());
  out.append(char(0));
  out.append(char(8));  // minimum code size

  QByteArray data;
  unsigned acc = 0;
  int bits = 0;
  auto putCode = [&](int code) {
    acc |= unsigned(code) << bits;
    bits += 9;
    while (bits >= 8) {
      data.append(char(acc & 0xff));
      acc >>= 8;
      bits -= 8;
    }
  };
  int sinceClear = 0;
  putCode(256);
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      if (sinceClear == 250) {
        putCode(256);
        sinceClear = 0;
      }
      putCode(PaletteIndex(img.pixel(x, y)));
      ++sinceClear;
    }
  }
  putCode(257);
  if (bits > 0) data.append(char(acc & 0xff));
  for (int i = 0; i < data.size(); i += 255) {
    int n = std::min<int>(255, int(data.size()) - i);
    out.append(char(n));
    out.append(data.mid(i, n));
  }
  out.append(char(0)).append(char(0x3B));
  QFile f(fileName);
  return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

// ---- Motifs

void Starfield(QPainter& p, const QRect& r, int count, quint32 seed) {
  QRandomGenerator rng(seed);
  for (int i = 0; i < count; ++i) {
    QPointF at(r.left() + rng.bounded(r.width()), r.top() + rng.bounded(r.height()));
    double size = 0.6 + rng.bounded(1.6);
    QColor c = (i % 7 == 0) ? kAmber : QColor(255, 255, 255, 110 + rng.bounded(140));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(at, size, size);
  }
}

void Backdrop(QPainter& p, const QRect& r, quint32 seed) {
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, kDeep);
  g.setColorAt(0.55, kSlate);
  g.setColorAt(1, kSteel.darker(160));
  p.fillRect(r, g);
  QRadialGradient glow(QPointF(r.right() - r.width() * 0.2, r.top() + r.height() * 0.3), r.width() * 0.5);
  glow.setColorAt(0, QColor(0x3b, 0x9d, 0xd8, 90));
  glow.setColorAt(1, QColor(0x3b, 0x9d, 0xd8, 0));
  p.fillRect(r, glow);
  Starfield(p, r, r.width() * r.height() / 260, seed);
}

// A stylised game pad centred at c, w pixels wide.
void GamePad(QPainter& p, QPointF c, double w, const QColor& body) {
  double h = w * 0.55;
  QPainterPath pad;
  pad.addRoundedRect(QRectF(c.x() - w / 2, c.y() - h / 2, w, h * 0.8), h * 0.35, h * 0.35);
  pad.addEllipse(QRectF(c.x() - w / 2, c.y() - h * 0.1, w * 0.34, h * 0.62));
  pad.addEllipse(QRectF(c.x() + w / 2 - w * 0.34, c.y() - h * 0.1, w * 0.34, h * 0.62));
  pad.setFillRule(Qt::WindingFill);
  QLinearGradient g(QPointF(0, c.y() - h / 2), QPointF(0, c.y() + h / 2));
  g.setColorAt(0, body.lighter(140));
  g.setColorAt(1, body.darker(140));
  p.setPen(QPen(body.darker(220), w / 60));
  p.setBrush(g);
  p.drawPath(pad.simplified());
  // Cross
  double s = w * 0.06;
  QPointF cross(c.x() - w * 0.26, c.y() - h * 0.02);
  p.setPen(Qt::NoPen);
  p.setBrush(kDeep);
  p.drawRoundedRect(QRectF(cross.x() - s * 1.5, cross.y() - s / 2, s * 3, s), s * 0.2, s * 0.2);
  p.drawRoundedRect(QRectF(cross.x() - s / 2, cross.y() - s * 1.5, s, s * 3), s * 0.2, s * 0.2);
  // Buttons
  QPointF btn(c.x() + w * 0.26, c.y() - h * 0.02);
  const QColor colors[] = {kAmber, kSky, QColor(0xe0, 0x5a, 0x5a), QColor(0x7f, 0xd3, 0x7f)};
  const QPointF offs[] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  for (int i = 0; i < 4; ++i) {
    p.setBrush(colors[i]);
    p.drawEllipse(btn + offs[i] * s * 1.2, s * 0.55, s * 0.55);
  }
}

void Wordmark(QPainter& p, const QRectF& r, double pointSize, Qt::Alignment align, const QString& sub = {}) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setBold(true);
  f.setPointSizeF(pointSize);
  f.setLetterSpacing(QFont::PercentageSpacing, 108);
  p.setFont(f);
  QRectF shadow = r.translated(2, 2);
  p.setPen(QColor(0, 0, 0, 150));
  p.drawText(shadow, align, QStringLiteral("GAMELORE"));
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, QColor(0xff, 0xe0, 0xa8));
  g.setColorAt(1, kAmber);
  p.setPen(QPen(QBrush(g), 1));
  p.drawText(r, align, QStringLiteral("GAMELORE"));
  if (!sub.isEmpty()) {
    QFont s(QStringLiteral("DejaVu Sans"));
    s.setPointSizeF(pointSize * 0.36);
    s.setBold(true);
    s.setLetterSpacing(QFont::PercentageSpacing, 130);
    p.setFont(s);
    p.setPen(QColor(0xe6, 0xec, 0xf3));
    QFontMetricsF fm(f);
    p.drawText(r.adjusted(0, fm.height() * 0.95, 0, 0), align, sub);
  }
}

QImage Canvas(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

bool SaveJpeg(const QImage& img, const QString& file) { return img.convertToFormat(QImage::Format_RGB32).save(file, "JPG", 92); }

QImage Splash() {
  QImage img = Canvas(740, 200);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Backdrop(p, img.rect(), 7);
  GamePad(p, QPointF(600, 104), 190, kSteel);
  Wordmark(p, QRectF(36, 34, 520, 90), 40, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("ISSUE 12 / 2023"));
  return img;
}

QImage Header() {
  QImage img = Canvas(927, 64);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Backdrop(p, img.rect(), 11);
  QLinearGradient fade(QPointF(0, 0), QPointF(927, 0));
  fade.setColorAt(0, QColor(0x10, 0x17, 0x22, 230));
  fade.setColorAt(0.45, QColor(0x10, 0x17, 0x22, 120));
  fade.setColorAt(1, QColor(0x10, 0x17, 0x22, 60));
  p.fillRect(img.rect(), fade);
  p.fillRect(QRect(0, 62, 927, 2), kAmber);
  return img;
}

QImage About() {
  QImage img = Canvas(528, 128);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Backdrop(p, img.rect(), 23);
  GamePad(p, QPointF(440, 66), 120, kSteel);
  Wordmark(p, QRectF(24, 22, 380, 80), 30, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("12.2023"));
  return img;
}

QImage Update() {
  QImage img = Canvas(392, 192);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Backdrop(p, img.rect(), 31);
  // A database cylinder with a circular arrow.
  QRectF body(120, 50, 150, 110);
  p.setPen(QPen(kSky.darker(150), 3));
  QLinearGradient g(body.topLeft(), body.topRight());
  g.setColorAt(0, kSteel.darker(120));
  g.setColorAt(0.5, kSky);
  g.setColorAt(1, kSteel.darker(120));
  p.setBrush(g);
  p.drawRect(body);
  p.drawEllipse(QRectF(body.left(), body.bottom() - 20, body.width(), 40));
  for (int i = 1; i < 3; ++i) p.drawArc(QRectF(body.left(), body.top() - 20 + i * 36, body.width(), 40), 180 * 16, 180 * 16);
  p.setBrush(kSky.lighter(130));
  p.drawEllipse(QRectF(body.left(), body.top() - 20, body.width(), 40));
  p.setPen(QPen(kAmber, 10, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(270, 40, 100, 100), 60 * 16, 260 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(kAmber);
  p.drawPolygon(QPolygonF({QPointF(330, 28), QPointF(364, 48), QPointF(330, 70)}));
  return img;
}

QImage Community() {
  QImage img = Canvas(440, 300);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Backdrop(p, img.rect(), 41);
  // Speech bubbles.
  auto bubble = [&](QRectF r, const QColor& c, bool right) {
    QPainterPath path;
    path.addRoundedRect(r, 22, 22);
    QPolygonF tail = right ? QPolygonF({QPointF(r.right() - 50, r.bottom() - 4), QPointF(r.right() - 10, r.bottom() + 34),
                                        QPointF(r.right() - 86, r.bottom() - 4)})
                           : QPolygonF({QPointF(r.left() + 50, r.bottom() - 4), QPointF(r.left() + 10, r.bottom() + 34),
                                        QPointF(r.left() + 86, r.bottom() - 4)});
    path.addPolygon(tail);
    path.setFillRule(Qt::WindingFill);
    p.setPen(QPen(c.darker(160), 3));
    p.setBrush(c);
    p.drawPath(path.simplified());
    p.setPen(QPen(kDeep, 8, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) p.drawPoint(QPointF(r.center().x() - 30 + i * 30, r.center().y()));
  };
  bubble(QRectF(40, 40, 220, 110), kPaper, false);
  bubble(QRectF(180, 150, 220, 100), kAmber, true);
  return img;
}

QImage Product() {
  QImage img = Canvas(520, 600);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(img.rect(), kSlate);
  // A product box in perspective.
  QPolygonF front({QPointF(90, 80), QPointF(400, 60), QPointF(400, 540), QPointF(90, 520)});
  QPolygonF side({QPointF(400, 60), QPointF(450, 90), QPointF(450, 560), QPointF(400, 540)});
  QLinearGradient fg(QPointF(90, 80), QPointF(400, 540));
  fg.setColorAt(0, kSteel.lighter(120));
  fg.setColorAt(1, kDeep);
  p.setPen(QPen(kDeep, 2));
  p.setBrush(fg);
  p.drawPolygon(front);
  p.setBrush(kSteel.darker(200));
  p.drawPolygon(side);
  p.save();
  p.setClipRegion(QRegion(front.toPolygon()));
  Starfield(p, QRect(90, 60, 310, 480), 220, 57);
  p.restore();
  GamePad(p, QPointF(245, 330), 200, kAmber.darker(110));
  Wordmark(p, QRectF(100, 110, 290, 80), 30, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("DATABASE 2023"));
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setBold(true);
  f.setPointSize(11);
  p.setFont(f);
  p.setPen(kPaper);
  p.drawText(QRectF(100, 440, 290, 60), Qt::AlignCenter, QStringLiteral("Cheats · Hints · Walkthroughs"));
  return img;
}

QImage Links() {
  QImage img = Canvas(360, 300);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Backdrop(p, img.rect(), 61);
  // A small network of nodes.
  const QPointF nodes[] = {{180, 150}, {70, 70}, {290, 70}, {60, 230}, {300, 230}, {180, 40}, {180, 265}};
  p.setPen(QPen(QColor(0x9d, 0xad, 0xc2), 4));
  for (int i = 1; i < 7; ++i) p.drawLine(nodes[0], nodes[i]);
  p.drawLine(nodes[1], nodes[5]);
  p.drawLine(nodes[2], nodes[5]);
  p.drawLine(nodes[3], nodes[6]);
  p.drawLine(nodes[4], nodes[6]);
  for (int i = 0; i < 7; ++i) {
    p.setPen(QPen(kDeep, 3));
    p.setBrush(i == 0 ? kAmber : kSky);
    double r = i == 0 ? 34 : 20;
    p.drawEllipse(nodes[i], r, r);
  }
  return img;
}

QImage DownloadBadge(const QString& title, const QString& subtitle, const QColor& accent) {
  QImage img = Canvas(180, 70);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(img.rect(), QColor(0x33, 0x33, 0x33));
  QRectF r(3, 3, 174, 64);
  p.setPen(QPen(accent.darker(200), 2));
  p.setBrush(accent);
  p.drawRoundedRect(r, 12, 12);
  p.setPen(Qt::NoPen);
  p.setBrush(accent.lighter(125));
  p.drawRoundedRect(QRectF(6, 6, 168, 24), 9, 9);
  // Down arrow.
  p.setPen(Qt::NoPen);
  p.setBrush(kPaper);
  p.drawRect(QRectF(24, 16, 12, 20));
  p.drawPolygon(QPolygonF({QPointF(14, 34), QPointF(46, 34), QPointF(30, 52)}));
  p.drawRect(QRectF(14, 54, 32, 4));
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setBold(true);
  f.setPointSize(12);
  p.setFont(f);
  p.setPen(kPaper);
  p.drawText(QRectF(56, 12, 118, 26), Qt::AlignLeft | Qt::AlignVCenter, title);
  f.setPointSize(8);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRectF(56, 38, 118, 20), Qt::AlignLeft | Qt::AlignVCenter, subtitle);
  return img;
}

QImage Tick() {
  QImage img = Canvas(16, 16);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x33, 0x99, 0x33));
  p.drawEllipse(QRectF(1, 1, 14, 14));
  p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5.5)}));
  return img;
}

QImage Icon() {
  QImage img = Canvas(128, 128);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  frame.addRoundedRect(QRectF(4, 4, 120, 120), 26, 26);
  QLinearGradient g(QPointF(0, 4), QPointF(0, 124));
  g.setColorAt(0, kSteel);
  g.setColorAt(1, kDeep);
  p.fillPath(frame, g);
  p.setPen(QPen(kAmber, 4));
  p.drawPath(frame);
  GamePad(p, QPointF(64, 74), 92, kAmber);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setBold(true);
  f.setPointSize(20);
  p.setFont(f);
  p.setPen(kPaper);
  p.drawText(QRectF(4, 12, 120, 36), Qt::AlignCenter, QStringLiteral("GL"));
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_artwork OUTPUT-FOLDER\n");
    return 2;
  }
  QDir out(QString::fromLocal8Bit(argv[1]));
  out.mkpath(QStringLiteral("."));
  bool ok = SaveJpeg(Splash(), out.filePath("splash.jpg")) && SaveJpeg(Header(), out.filePath("header.jpg")) &&
            SaveJpeg(About(), out.filePath("about.jpg")) && SaveJpeg(Update(), out.filePath("update.jpg")) &&
            SaveJpeg(Community(), out.filePath("community.jpg")) && SaveJpeg(Product(), out.filePath("product.jpg")) &&
            SaveJpeg(Links(), out.filePath("links.jpg")) &&
            WriteGif(DownloadBadge(QStringLiteral("Server 1"), QStringLiteral("gamelore.example"), QColor(0x33, 0x66, 0x99)), out.filePath("download1.gif"), false) &&
            WriteGif(DownloadBadge(QStringLiteral("Server 2"), QStringLiteral("sister site mirror"), QColor(0x33, 0x99, 0x66)), out.filePath("download2.gif"), false) &&
            WriteGif(DownloadBadge(QStringLiteral("Portal"), QStringLiteral("free download"), QColor(0xcc, 0x66, 0x00)), out.filePath("download3.gif"), false) &&
            WriteGif(Tick(), out.filePath("tick.gif"), true) && Icon().save(out.filePath("gamelore.png"), "PNG");
  if (!ok) {
    std::fprintf(stderr, "make_artwork: cannot write the pictures\n");
    return 1;
  }
  return 0;
}
