// The second run: what the first run left in local storage is still there.
return {
  label: window.ostrelShell.window.label,
  stored: localStorage.getItem("ostrel.shellTest.probe"),
  closed: localStorage.getItem("ostrel.shellTest.closed"),
};
