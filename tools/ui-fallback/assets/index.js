// Stand-in page script, embedded only while the real page is not in the tree.
document.getElementById("fallback")?.setAttribute("data-ready", "true");
