// One 1920 × 1080 frame of the UI toolkit's function view (grid lines and
// axis numbers) and of its pan-and-zoom view (grid, axes, rulers with ticks
// and numbers), each beside the empty frame of the same canvas: iterate,
// draw and wait for the GL to finish, into a framebuffer of that size.
#include "TbxCompatGL.h"

#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/pz/FView.h"
#include "tb-ui/pz/View.h"
#include "tb-ui/res/Image.h"
#include "tb-ui/res/Instance.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kW = 1920, kH = 1080;

// The fview and pz blocks are the style names given to the views on creation. Both refer to the
// num block for their font, and its path must match the file that Frame copies into the style
// folder.
const char* kStyle = R"(num {
  font: Fonts/verdana.ttf
  size: 14
}
fview {
  color-sublines: #303030
  color-lines: #808080
  color-num: #ffffff
  font-num: num
}
pz {
  canvas {
    grid {
      color-dim: #303030
      color-bright: #808080
    }
    axis {
      color: #ff0000
    }
  }
  ruler {
    horz {
      ticks {
        font-type: num
        font-color: #ffffff
        short {
          color: #808080
          lenght: 4
        }
        long {
          color: #ffffff
          lenght: 10
        }
      }
      zero {
        color: #ff0000
        lenght: 20
      }
    }
    vert {
      ticks {
        font-type: num
        font-color: #ffffff
        short {
          color: #808080
          lenght: 4
        }
        long {
          color: #ffffff
          lenght: 10
        }
      }
    }
  }
}
)";

// Empty adds no view at all, which leaves the cost of the clear, the canvas and the final wait as
// the base for the other two.
enum class Scene { Empty, FViewEx, PanZoom };

// A canvas of its own UI instance, drawn into a framebuffer of the frame's
// size so that the window's size does not count.
class Frame {
public:
    // Needs a current GL context. The font and the style file are written first, then the
    // resources are loaded, and only then are the views created, since they name blocks of that
    // style.
    explicit Frame(Scene scene)
    {
        dir = fs::temp_directory_path() / ("tbui_views_bench_" + std::to_string(getpid()));
        fs::create_directories(dir / "Fonts");
        // Overwriting lets a folder left under the same process id be used again; without it
        // copy_file reports an existing target as an error. It throws if the system has no such
        // font.
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "Fonts" / "verdana.ttf",
                      fs::copy_options::overwrite_existing);
        std::ofstream(dir / "main.style") << kStyle;
        ui = std::make_unique<tbui::Instance>();
        ui->resources = new tbui::res::Instance(dir.string(), "");
        ui->resources->Load("main.style", false);
        canvas = ui->CreateCanvas();
        // The view covers the whole framebuffer, so its lines and numbers are drawn for the full
        // 1920 × 1080.
        if (scene == Scene::FViewEx) {
            auto* v = new tbui::FViewEx;
            v->Create("fview", canvas, 0, 0, kW, kH, nullptr, 0, "fview");
            v->scale = 3.7;
            v->offset[0] = 160, v->offset[1] = 90;
        } else if (scene == Scene::PanZoom) {
            auto* v = new tbui::pz::View;
            v->Create("pz", canvas, 0, 0, kW, kH, nullptr, 0, "pz");
            v->getCanvas()->setOffsetAndScaleXY(300, 200, 2.3, 1.7);
            // The callback draws nothing, so no content of the benchmark's own is added to the
            // view's grid, axes and rulers.
            v->setDrawCB([](const tbui::pz::e_drawinfo&) {});
        }
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        // One level is enough, as the framebuffer draws to level 0 and nothing here samples the
        // texture at a smaller size.
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kW, kH);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    ~Frame()
    {
        // The UI is destroyed before the image and background resources that are released through
        // static calls. All of this needs the context to be current still, as do the deletions
        // below.
        ui.reset();
        tbui::res::Img::glRelease();
        tbui::Div::glReleaseBackground();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &tex);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void run()
    {
        // Bound anew for each frame, so the result does not depend on which framebuffer the
        // previous drawing left bound.
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ui->Iterate(0, 0, kW, kH);
        ui->Draw();
        // Waits for the GPU, so the frame's rendering counts and not just the issuing of its
        // commands.
        glFinish();
    }

private:
    fs::path dir;
    std::unique_ptr<tbui::Instance> ui;
    tbui::Canvas* canvas = nullptr;
    unsigned tex = 0, fbo = 0;
};

// The Frame is built and destroyed outside the timed loop, and the check comes first because its
// constructor makes GL calls at once.
void runFrames(benchmark::State& state, Scene scene)
{
    if (!bench::gl().ok) {
        state.SkipWithError("no X display with a 4.5 compatibility context");
        return;
    }
    Frame frame(scene);
    frame.run();  // fonts and programs made before the clock runs
    for (auto _ : state)
        frame.run();
}

void BM_EmptyFrame1080p(benchmark::State& state) { runFrames(state, Scene::Empty); }
BENCHMARK(BM_EmptyFrame1080p)->Unit(benchmark::kMillisecond);

void BM_FViewExFrame1080p(benchmark::State& state) { runFrames(state, Scene::FViewEx); }
BENCHMARK(BM_FViewExFrame1080p)->Unit(benchmark::kMillisecond);

void BM_PanZoomViewFrame1080p(benchmark::State& state) { runFrames(state, Scene::PanZoom); }
BENCHMARK(BM_PanZoomViewFrame1080p)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
