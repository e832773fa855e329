import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";

import App from "./App";
import { Toaster } from "@/components/ui/sonner";
import { TooltipProvider } from "@/components/ui/tooltip";
import "./index.css";

// The app lives under a sub-path ("/app/" in the preview, another once
// deployed): the router takes it from the build, with its trailing slash, so
// that a link home leads to "/app/" and never to the bare "/app".
const basename = import.meta.env.BASE_URL;
if (basename.endsWith("/") && location.pathname === basename.slice(0, -1)) {
  history.replaceState(history.state, "", basename + location.search + location.hash);
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <BrowserRouter basename={basename}>
      <TooltipProvider>
        <App />
        <Toaster richColors position="top-center" />
      </TooltipProvider>
    </BrowserRouter>
  </StrictMode>,
);
