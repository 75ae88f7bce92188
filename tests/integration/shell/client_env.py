"""The environment a test gives the real client: the caller's environment
without its display, and every per-user folder (home, data, cache, config,
runtime) a fresh one under ROOT, so nothing of the machine's user is read or
written."""

import os


def client_env(root, drop=()):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", *drop)}
    runtime = os.path.join(root, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update({
        "HOME": os.path.join(root, "home"),
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_RUNTIME_DIR": runtime,
        "NO_COLOR": "1",
        "OSTREL_LOG": "info,ostrel_platform::gtk=debug",
    })
    return env
