// Menus on Radix: a trigger, items with an icon, separators and sub-menus.
import * as Menu from "@radix-ui/react-dropdown-menu";
import type { ComponentProps, ReactNode } from "react";
import { cn } from "@/lib/cn";

export const DropdownMenu = Menu.Root;
export const DropdownMenuTrigger = Menu.Trigger;
export const DropdownMenuSub = Menu.Sub;

// Never taller than the room Radix finds beside the trigger: a long menu scrolls instead of
// leaving the window.
const PANEL =
  "z-50 min-w-[140px] max-h-[var(--radix-dropdown-menu-content-available-height)] overflow-y-auto rounded-md border border-divider bg-content1 p-1 text-sm shadow-lg";

export function DropdownMenuContent({
  className,
  ...props
}: ComponentProps<typeof Menu.Content>) {
  return (
    <Menu.Portal>
      <Menu.Content sideOffset={4} collisionPadding={4} className={cn(PANEL, className)} {...props} />
    </Menu.Portal>
  );
}

const ITEM =
  "flex cursor-default select-none items-center gap-2 rounded-sm px-2 py-1.5 outline-none data-[highlighted]:bg-content3 data-[disabled]:opacity-50";

export function DropdownMenuItem({
  className,
  danger,
  ...props
}: ComponentProps<typeof Menu.Item> & { danger?: boolean }) {
  return <Menu.Item className={cn(ITEM, danger && "text-danger", className)} {...props} />;
}

export function DropdownMenuSeparator() {
  return <Menu.Separator className="my-1 h-px bg-divider" />;
}

export function DropdownMenuLabel({ children }: { children: ReactNode }) {
  return <Menu.Label className="px-2 py-1 text-xs text-muted">{children}</Menu.Label>;
}

export function DropdownMenuSubTrigger({
  className,
  ...props
}: ComponentProps<typeof Menu.SubTrigger>) {
  return <Menu.SubTrigger className={cn(ITEM, className)} {...props} />;
}

export function DropdownMenuSubContent({
  className,
  ...props
}: ComponentProps<typeof Menu.SubContent>) {
  return (
    <Menu.Portal>
      <Menu.SubContent collisionPadding={4} className={cn(PANEL, className)} {...props} />
    </Menu.Portal>
  );
}
