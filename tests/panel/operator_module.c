/* A GTK module that plays the operator inside the installed panel: loaded through
 * GTK_MODULES, it waits until the main window has been drawn once, then works through the
 * steps in the file named by VV_OPERATOR_STEPS, one per line:
 *
 *   click <id>            press a button (it must be usable)
 *   emit-clicked <id>     emit the clicked signal even on a greyed button
 *   choose <id> <row>     pick a list row
 *   slide <id> <value>    move a slider
 *   tick <id> <0|1>       set a check box
 *   await <word> <n>      wait (at most 60 s, for a sanitizer build on a busy machine)
 *                         until the file named by VV_EVENTS holds n lines starting
 *                         with <word>: things the panel starts run on threads of
 *                         their own, and a close would end them unborn
 *   close                 ask the window to close, as the window manager would
 *
 * A step on a missing or greyed control ends the process with status 3, so a test cannot
 * pass by operating a control the operator could not reach.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GtkWidget* FindById(GtkWidget* widget, const char* id) {
    if (GTK_IS_BUILDABLE(widget)) {
        const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
        if (name && strcmp(name, id) == 0) {
            return widget;
        }
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        GtkWidget* found = NULL;
        for (GList* c = children; c && !found; c = c->next) {
            found = FindById(c->data, id);
        }
        g_list_free(children);
        return found;
    }
    return NULL;
}

static GtkWidget* MainWindow(void) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* main = NULL;
    for (GList* w = windows; w && !main; w = w->next) {
        const char* name = GTK_IS_BUILDABLE(w->data) ? gtk_buildable_get_name(w->data) : NULL;
        if (name && strcmp(name, "window_main") == 0 && gtk_widget_get_mapped(w->data)) {
            main = w->data;
        }
    }
    g_list_free(windows);
    return main;
}

static void Fail(const char* step, const char* why) {
    fprintf(stderr, " operator: cannot do \"%s\": %s\n", step, why);
    fflush(stderr);
    _exit(3);
}

static int CountEvents(const char* word) {
    const char* path = g_getenv("VV_EVENTS");
    FILE* events = path ? fopen(path, "r") : NULL;
    int count = 0;
    char line[256];
    if (!events) {
        return 0;
    }
    while (fgets(line, sizeof line, events)) {
        if (strncmp(line, word, strlen(word)) == 0) {
            ++count;
        }
    }
    fclose(events);
    return count;
}

static void Await(const char* step, const char* word, int wanted) {
    for (int waited = 0; CountEvents(word) < wanted; waited += 50) {
        if (waited >= 60000) {
            Fail(step, "the awaited event did not come");
        }
        g_usleep(50 * 1000);
    }
}

static void RunStep(GtkWidget* window, char* line) {
    char verb[32] = "", id[64] = "", arg[32] = "";
    line[strcspn(line, "\n")] = '\0';
    if (sscanf(line, "%31s %63s %31s", verb, id, arg) < 1 || verb[0] == '#') {
        return;
    }
    if (strcmp(verb, "await") == 0) {
        Await(line, id, atoi(arg));
        return;
    }
    if (strcmp(verb, "close") == 0) {
        gtk_window_close(GTK_WINDOW(window));
        return;
    }
    GtkWidget* control = FindById(window, id);
    if (!control) {
        Fail(line, "no such control");
    }
    if (strcmp(verb, "emit-clicked") == 0) {
        gtk_button_clicked(GTK_BUTTON(control));
        return;
    }
    if (!gtk_widget_is_sensitive(control)) {
        Fail(line, "the control is greyed");
    }
    if (strcmp(verb, "click") == 0) {
        gtk_button_clicked(GTK_BUTTON(control));
    } else if (strcmp(verb, "choose") == 0) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(control), atoi(arg));
    } else if (strcmp(verb, "slide") == 0) {
        gtk_range_set_value(GTK_RANGE(control), g_ascii_strtod(arg, NULL));
    } else if (strcmp(verb, "tick") == 0) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control), atoi(arg) != 0);
    } else {
        Fail(line, "unknown step");
    }
}

static gboolean drawn = FALSE;

static gboolean NoteDrawn(GtkWidget* window, cairo_t* cr, gpointer unused) {
    (void)window;
    (void)cr;
    (void)unused;
    drawn = TRUE;
    return FALSE;
}

static gboolean PlayWhenWindowIsUp(gpointer unused) {
    (void)unused;
    static GtkWidget* watched = NULL;
    GtkWidget* window = MainWindow();
    if (!window) {
        return G_SOURCE_CONTINUE;
    }
    /* A step that waits holds the main loop. On Wayland a mapped window shows nothing until
     * its first frame is drawn and committed, so without this the operator would work on a
     * window nobody sees. */
    if (window != watched) {
        watched = window;
        g_signal_connect_after(window, "draw", G_CALLBACK(NoteDrawn), NULL);
        gtk_widget_queue_draw(window);
    }
    if (!drawn) {
        return G_SOURCE_CONTINUE;
    }
    const char* path = g_getenv("VV_OPERATOR_STEPS");
    FILE* steps = path ? fopen(path, "r") : NULL;
    if (!steps) {
        Fail(path ? path : "(VV_OPERATOR_STEPS unset)", "cannot read the steps");
    }
    char line[256];
    while (fgets(line, sizeof line, steps)) {
        RunStep(window, line);
    }
    fclose(steps);
    return G_SOURCE_REMOVE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
    (void)argc;
    (void)argv;
    g_timeout_add(50, PlayWhenWindowIsUp, NULL);
}
