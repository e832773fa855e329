import { NavLink, Outlet } from "react-router";

import { cn } from "@/lib/utils";
import { pages } from "@/pages";

const title = __ORVANE_TITLE__;

export default function AppLayout() {
  return (
    <div className="flex min-h-svh flex-col">
      <header className="sticky top-0 z-40 border-b bg-background/95 backdrop-blur supports-[backdrop-filter]:bg-background/80">
        <div className="mx-auto flex h-14 w-full max-w-6xl items-center gap-4 px-4">
          <NavLink to="/" className="min-w-0 truncate font-semibold">
            {title}
          </NavLink>
          <nav className="flex items-center gap-1 overflow-x-auto">
            {pages
              .filter((page) => page.label)
              .map((page) => (
                <NavLink
                  key={page.path}
                  to={page.path}
                  end={page.path === "/"}
                  className={({ isActive }) =>
                    cn(
                      "rounded-md px-3 py-1.5 text-sm whitespace-nowrap text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground",
                      isActive && "bg-accent font-medium text-accent-foreground",
                    )
                  }
                >
                  {page.label}
                </NavLink>
              ))}
          </nav>
        </div>
      </header>
      <div className="min-h-0 flex-1">
        <Outlet />
      </div>
    </div>
  );
}
