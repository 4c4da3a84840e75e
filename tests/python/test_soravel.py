"""The Python module against the library and soravel-render: identical frames
for the same input, clear exceptions for input it cannot take, the library's
own status and lines for frames the library refuses, abort and close."""
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from PIL import Image

import soravel

SAMPLES = os.environ["SORAVEL_SAMPLE_DIR"]
RENDER_TOOL = os.environ["SORAVEL_RENDER_TOOL"]


@pytest.fixture(scope="module")
def photo():
    return np.asarray(Image.open(os.path.join(SAMPLES, "aloe_left.jpg")).convert("RGB"))


@pytest.fixture(scope="module")
def disparity():
    return np.asarray(Image.open(os.path.join(SAMPLES, "aloe_disparity.png")))


@pytest.fixture(scope="module")
def photo_png(tmp_path_factory, photo):
    path = tmp_path_factory.mktemp("photo") / "photo.png"
    Image.fromarray(photo).save(path)
    return path


@pytest.fixture(scope="module")
def renderer():
    with soravel.Renderer() as r:
        yield r


@pytest.fixture(scope="module")
def default_frame(renderer, photo, disparity):
    return renderer.render(photo, disparity)


def tool_render(tmp_path, *args):
    out = tmp_path / "tool.png"
    subprocess.run([RENDER_TOOL, *args, "--out", str(out)], check=True, stdout=subprocess.DEVNULL)
    return np.asarray(Image.open(out).convert("RGB"))


def nv_frame(photo, order):
    """A 4:2:0 frame made of the photo's channels (any bytes are a valid frame)."""
    h, w = photo.shape[0] & ~1, photo.shape[1] & ~1
    luma = photo[:h, :w, 1]
    first, second = photo[:h:2, :w:2, 2], photo[:h:2, :w:2, 0]
    if order == "nv12":
        first, second = second, first
    chroma = np.stack([first, second], axis=-1).reshape(h // 2, w)
    return np.concatenate([luma.ravel(), chroma.ravel()]), (w, h)


# (image kind, map kind, focus arguments): each rendered by the module and by
# soravel-render from the same pictures.
CASES = [
    ("rgb", "disparity", {"focus_at": (830, 880)}),
    ("rgb_odd", "disparity", {}),
    ("rgb", "depth", {"blur": 60.0}),
    ("nv21", "disparity", {"focus": 150, "blur": 200.0}),
    ("nv12", "disparity", {"focus_at": (100, 1000)}),
]


@pytest.mark.parametrize("image_kind,map_kind,options", CASES)
def test_frame_equals_soravel_render(tmp_path, renderer, photo, photo_png, disparity, image_kind, map_kind,
                                     options):
    args = []
    if image_kind.startswith("rgb"):
        odd = image_kind == "rgb_odd"
        image = np.ascontiguousarray(photo[:-1, :-1]) if odd else photo
        values = np.ascontiguousarray(disparity[:-1, :-1]) if odd else disparity
        if odd:
            Image.fromarray(image).save(tmp_path / "image.png")
        args += ["--image", str(tmp_path / "image.png" if odd else photo_png)]
        kwargs = {}
        expected_shape = (image.shape[0] & ~1, image.shape[1] & ~1, 3)
    else:
        image, size = nv_frame(photo, image_kind)
        values = disparity[: size[1], : size[0]]
        image.tofile(tmp_path / "frame.yuv")
        args += ["--image", str(tmp_path / "frame.yuv"), "--size", "%dx%d" % size, "--yuv-format", image_kind]
        kwargs = {"size": size, "yuv_format": image_kind}
        expected_shape = (size[1], size[0], 3)
    Image.fromarray(values).save(tmp_path / "map.png")
    args += ["--" + map_kind, str(tmp_path / "map.png")]
    kwargs[map_kind] = values
    if "focus" in options:
        args += ["--focus", str(options["focus"])]
    if "focus_at" in options:
        args += ["--focus-at", "%d,%d" % options["focus_at"]]
    args += ["--blur", str(options.get("blur", 120.0))]
    kwargs.update(options)

    result = renderer.render(image, **kwargs)
    assert result.shape == expected_shape and result.dtype == np.uint8
    np.testing.assert_array_equal(result, tool_render(tmp_path, *args))


def test_uint16_disparity_is_scaled_as_soravel_render_scales_it(tmp_path, renderer, photo, photo_png, disparity):
    wide = disparity.astype(np.uint16) * 200
    Image.fromarray(wide).save(tmp_path / "map.png")
    expected = tool_render(tmp_path, "--image", str(photo_png), "--disparity", str(tmp_path / "map.png"))
    np.testing.assert_array_equal(renderer.render(photo, wide), expected)


def bad_inputs(photo, disparity):
    frame, size = nv_frame(photo, "nv21")
    return [
        ("float image", TypeError, lambda r: r.render(photo.astype(np.float32), disparity)),
        ("four channels", ValueError, lambda r: r.render(np.dstack([photo, photo[..., :1]]), disparity)),
        ("grey image", ValueError, lambda r: r.render(photo[..., 0].copy(), disparity)),
        ("strided image", ValueError, lambda r: r.render(photo[:, ::2], disparity[:, ::2].copy())),
        ("strided disparity", ValueError, lambda r: r.render(photo, disparity[::-1])),
        ("int32 disparity", TypeError, lambda r: r.render(photo, disparity.astype(np.int32))),
        ("3-D disparity", ValueError, lambda r: r.render(photo, disparity[..., None])),
        ("disparity of another shape", ValueError, lambda r: r.render(photo, disparity[:500])),
        ("no map", ValueError, lambda r: r.render(photo)),
        ("both maps", ValueError, lambda r: r.render(photo, disparity, depth=disparity)),
        ("unknown disparity only", ValueError, lambda r: r.render(photo, np.zeros_like(disparity))),
        ("focus and focus_at", ValueError, lambda r: r.render(photo, disparity, focus=10, focus_at=(1, 1))),
        ("focus beyond 255", ValueError, lambda r: r.render(photo, disparity, focus=256)),
        ("focus_at outside", ValueError, lambda r: r.render(photo, disparity, focus_at=(1282, 0))),
        ("frame of the wrong size", ValueError, lambda r: r.render(frame[:-1], disparity, size=size)),
        ("odd frame size", ValueError, lambda r: r.render(frame, disparity, size=(size[0] - 1, size[1]))),
        ("unknown YUV order", ValueError, lambda r: r.render(frame, disparity, size=size, yuv_format="yv12")),
    ]


def test_bad_input_raises_a_clear_exception_and_renders_nothing(renderer, photo, disparity, default_frame):
    for name, error, call in bad_inputs(photo, disparity):
        with pytest.raises(error) as raised:
            call(renderer)
        assert str(raised.value), name
    # The renderer is still usable and renders as before.
    np.testing.assert_array_equal(renderer.render(photo, disparity), default_frame)


def test_library_refusal_carries_status_and_the_library_lines(renderer):
    with pytest.raises(soravel.SoravelError) as raised:
        renderer.render(np.zeros((2, 2, 3), np.uint8), np.ones((2, 2), np.uint8))
    error = raised.value
    assert isinstance(error, RuntimeError)
    assert error.code == 3 and error.call == "sorvProcess"
    assert "params is abnormal" in error.message and "algo->process fail ret:3" in error.message
    assert error.message in str(error)


def test_missing_configuration_fails_in_the_constructor(tmp_path):
    with pytest.raises(soravel.SoravelError) as raised:
        soravel.Renderer(str(tmp_path))
    assert raised.value.code == 18 and raised.value.call == "sorvInit"
    assert "load json file '%s/Soravel.json' failed!" % tmp_path in raised.value.message


def test_lines_of_another_thread_stay_with_that_thread(photo, disparity):
    # Two renderers fail at once on two threads: each error holds only its own lines.
    errors = {}

    def fail(name, folder):
        try:
            soravel.Renderer(folder)
        except soravel.SoravelError as e:
            errors[name] = e.message

    threads = [threading.Thread(target=fail, args=(n, "/nonexistent/" + n)) for n in ("first", "second")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert "/nonexistent/first/" in errors["first"] and "/nonexistent/second/" not in errors["first"]
    assert "/nonexistent/second/" in errors["second"] and "/nonexistent/first/" not in errors["second"]


def test_frames_on_two_threads_equal_the_sequential_frame(photo, disparity, default_frame):
    results = [None, None]

    def run(i):
        with soravel.Renderer() as r:
            results[i] = r.render(photo, disparity)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for result in results:
        np.testing.assert_array_equal(result, default_frame)


def test_abort_from_another_thread_ends_the_frames_of_the_renderer(photo, disparity):
    with soravel.Renderer() as r:
        started = threading.Event()
        outcome = []

        def render_until_aborted():
            for _ in range(50):
                started.set()
                try:
                    r.render(photo, disparity)
                except soravel.SoravelError as e:
                    outcome.append(e.code)
                    return

        worker = threading.Thread(target=render_until_aborted)
        worker.start()
        started.wait()
        r.abort()
        worker.join()
        assert outcome == [4096]
        with pytest.raises(soravel.SoravelError) as raised:
            r.render(photo, disparity)
        assert raised.value.code == 4096


def test_other_python_threads_run_during_a_frame(renderer, photo, disparity):
    # A ticker thread needs the GIL for every tick; were it held for the whole
    # frame, no tick could fall inside the frame's middle half.
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        begin = time.monotonic()
        renderer.render(photo, disparity)
        end = time.monotonic()
    finally:
        stop.set()
        ticker.join()
    quarter = (end - begin) / 4
    assert any(begin + quarter < t < end - quarter for t in ticks)


def test_close_and_context_manager(photo, disparity):
    r = soravel.Renderer(soravel.default_config())
    with r:
        assert not r.closed
    assert r.closed
    r.close()
    r.abort()
    with pytest.raises(ValueError, match="closed"):
        r.render(photo, disparity)


def test_version():
    assert soravel.__version__ == "1.0.10" and soravel.version_text == "libSoravel V1.0.10"


def test_readme_example_writes_the_sample_and_the_focus_sweep(tmp_path, photo):
    readme = open(os.path.join(SAMPLES, "..", "README.md"), encoding="utf-8").read()
    example = readme.split("```python\n", 1)[1].split("```", 1)[0]
    (tmp_path / "samples").mkdir()
    for name in ("aloe_left.jpg", "aloe_disparity.png"):
        os.symlink(os.path.join(SAMPLES, name), tmp_path / "samples" / name)
    subprocess.run([sys.executable, "-c", example], cwd=tmp_path, check=True)
    written = sorted(p.name for p in tmp_path.glob("*.png"))
    assert written == ["aloe_bokeh.png"] + ["aloe_focus_%d.png" % f for f in (120, 160, 200, 40, 80)]
    sweep = [np.asarray(Image.open(tmp_path / ("aloe_focus_%d.png" % f))) for f in (40, 200)]
    assert sweep[0].shape == photo.shape and not np.array_equal(sweep[0], sweep[1])
